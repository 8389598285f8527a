#pragma once

// Shared by the render and panels tests: a framebuffer standing in for the
// viewer's, small shaders, and a registry reset between tests.

#include <GL/glew.h>

#include "app/Registries.h"
#include "math/Math.h"
#include "platform/GLContext.h"
#include "render/DescriptionFile.h"
#include "support/GLTestContext.h"
#include "support/ImageCompare.h"
#include "support/OutputCapture.h"

#include <QColor>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>

namespace Kavren {
namespace Test {

// Screen-quad vertex shader shared by every quad program of the tests.
inline const char* quadVertexShader()
{
    return "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_Vertex; }\n";
}

// Writes one constant colour into every draw buffer it names.
inline std::string constantFragmentShader(float r, float g, float b, float a, int outputs = 1)
{
    std::string body;
    for (int i = 0; i < outputs; ++i)
        body += "    gl_FragData[" + std::to_string(i) + "] = colour;\n";
    // std::to_string follows the C locale; GLSL wants '.' whatever it is.
    auto number = [](float v) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text << std::fixed << v;
        return text.str();
    };
    return "void main() {\n    vec4 colour = vec4(" + number(r) + ", " + number(g) + ", " + number(b) + ", " +
           number(a) + ");\n" + body + "}\n";
}

// Shows the texture on unit 0 (the unit of the program's only binding).
inline const char* showFragmentShader()
{
    return "uniform sampler2D shown;\n"
           "void main() { gl_FragColor = texture2D(shown, gl_TexCoord[0].st); }\n";
}

// Copies its "source" binding, scaled by the float uniform "gain".
inline const char* copyFragmentShader()
{
    return "uniform sampler2D source;\n"
           "uniform float gain;\n"
           "void main() { gl_FragData[0] = gain * texture2D(source, gl_TexCoord[0].st); }\n";
}

// An RGBA8 framebuffer with depth, bound as "the viewer's" for a frame.
class ViewerStandIn {
public:
    static constexpr int width = 64;
    static constexpr int height = 48;

    ViewerStandIn()
    {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colour);
        glGenRenderbuffers(1, &depth);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        beginFrame();
    }
    ~ViewerStandIn()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        Platform::captureDefaultFramebuffer();
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
    }
    ViewerStandIn(const ViewerStandIn&) = delete;
    ViewerStandIn& operator=(const ViewerStandIn&) = delete;

    // What the viewer does when a frame begins.
    void beginFrame()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        Platform::captureDefaultFramebuffer();
        glViewport(0, 0, width, height);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    QColor pixel(int x, int y) const
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        unsigned char rgba[4] = {0, 0, 0, 0};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return QColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    GLuint id() const { return framebuffer; }

private:
    GLuint framebuffer = 0;
    GLuint colour = 0;
    GLuint depth = 0;
};

inline GLint boundFramebuffer()
{
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return bound;
}

// Everything a test may have registered, so the next starts from empty
// registries (the framebuffer pool and the pass store live on).
inline void resetRegistries()
{
    PipelineRegistry::instance().clear();
    PipelineRegistry::instance().setCurrent(nullptr);
    GpuProgramRegistry::instance().destroyAll();
    TextureRegistry::instance().clear();
    while (glGetError() != GL_NO_ERROR) {
    }
}

// The viewer's projection: 45 degrees vertically, 4:3, near 0.1, far 100.
inline Matrix4 viewerProjection()
{
    const float f = 1.0f / 0.41421356f, n = 0.1f, far = 100.0f;
    Matrix4 p;
    p.at(0, 0) = f / (4.0f / 3.0f);
    p.at(1, 1) = f;
    p.at(2, 2) = (far + n) / (n - far);
    p.at(2, 3) = 2.0f * far * n / (n - far);
    p.at(3, 2) = -1.0f;
    return p;
}

// The bundled shaders and texture and program descriptions copied into
// folder/data (the working folder of the test) and loaded from there.
inline void loadBundledPrograms(const std::string& folder)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder + "/data");
    fs::copy(KAVREN_SOURCE_DIR "/data/shaders", folder + "/data/shaders", fs::copy_options::recursive);
    for (const char* file : {"textures.xml", "programs.xml"})
        fs::copy(std::string(KAVREN_SOURCE_DIR "/data/") + file, folder + "/data/" + file);
    captureOutput([] {
        for (const char* file : {"data/textures.xml", "data/programs.xml"})
            DescriptionFile(file).loadTextures();
        for (const char* file : {"data/textures.xml", "data/programs.xml"})
            DescriptionFile(file).loadGpuPrograms();
    });
}

// One description file read in its three phases (textures, programs,
// pipelines), with what it printed.
inline CapturedOutput loadDescriptionFile(const std::string& path)
{
    return captureOutput([&] {
        DescriptionFile file(path);
        file.loadTextures();
        file.loadGpuPrograms();
        file.loadPipelines();
    });
}

} // namespace Test
} // namespace Kavren
