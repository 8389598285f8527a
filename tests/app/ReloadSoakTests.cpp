#include <GL/glew.h>

#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "render/RenderTestSupport.h"
#include "scene/Scene.h"
#include "support/GLTestContext.h"
#include "support/MemoryProbe.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QApplication>
#include <QImage>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// F5 over and over while the current pipeline renders: every reload
// re-creates the folder's textures, programs, sample patterns, docks and
// pipelines under the same names. After the first reload nothing may grow:
// not the GL objects of the viewer's context, not resident memory (beyond
// the allocator's slack); and nothing may be freed while a frame still uses
// it (the sanitizer build runs this too). KAVREN_SOAK_RELOADS sets the
// number of reloads (20 by default; the figures of the issue used 200).

namespace {

void writeSoakFolder(const Kavren::Test::ScopedWorkingDirectory& dir)
{
    dir.write("data/shaders/quad.vert", Kavren::Test::quadVertexShader());
    dir.write("data/shaders/scene.vert", "uniform mat4 In_ViewProjectionMatrix;\nattribute vec3 In_Vertex;\n"
                                         "void main() { gl_Position = vec4(In_Vertex, 1.0); }\n");
    dir.write("data/shaders/scene.frag", "void main() { gl_FragData[0] = vec4(0.0, 0.5, 0.0, 1.0); }\n");
    dir.write("data/shaders/fill.frag",
              "uniform sampler2D scene;\nuniform sampler2D image;\n"
              "uniform sampler2D SamplesTexture;\nuniform float level;\n"
              "uniform int SamplesNumber;\n"
              "void main() {\n"
              "  vec4 s = texture2D(scene, gl_TexCoord[0].st);\n"
              "  vec4 k = texture2D(SamplesTexture, vec2(0.0)) * 0.0;\n"
              "  vec4 i = texture2D(image, gl_TexCoord[0].st) * 0.0;\n"
              "  gl_FragData[0] = vec4(level, s.g, float(SamplesNumber) * 0.0, 1.0) + k + i;\n"
              "}\n");
    dir.write("data/shaders/show.frag", Kavren::Test::showFragmentShader());
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    dir.write("data/images/.keep", "");
    ASSERT_TRUE(red.save(QString::fromStdString(dir.path() + "/data/images/red.png")));
    std::string pfm = "Pf\n2 2\n-1\n";
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    pfm.append(reinterpret_cast<const char*>(grey), sizeof grey);
    dir.write("data/images/grey.pfm", pfm);
    dir.write("data/textures.xml", R"(<Kavren><textures>
  <texture2d name="sceneColour"/>
  <texture2d name="colour" mipmap="1"/>
  <texture2d name="image"><img source="data/images/red.png"/></texture2d>
  <texture2d name="greyImage"><img source="data/images/grey.pfm"/></texture2d>
  <texturearray name="layers" w="16" h="16" l="4"/>
  <texturecube name="sky"/>
</textures></Kavren>)");
    dir.write("data/programs.xml", R"(<Kavren><gpuprograms>
  <gpuprogram name="geometry">
    <shader vertex="data/shaders/scene.vert" fragment="data/shaders/scene.frag"/>
    <output><texture2d name="sceneColour"/></output>
  </gpuprogram>
  <gpuprogram name="fill">
    <shader vertex="data/shaders/quad.vert" fragment="data/shaders/fill.frag"/>
    <input>
      <texture2d name="sceneColour" bindingname="scene"/><texture2d name="image"/>
      <float name="level" value="1"/><int name="count" value="2"/><bool name="on" value="1"/>
      <samplepattern name="kernel" patternsize="2" x="2" y="2" z="1" w="1"/>
    </input>
    <output><texture2d name="colour"/></output>
  </gpuprogram>
  <gpuprogram name="output">
    <shader vertex="data/shaders/quad.vert" fragment="data/shaders/show.frag"/>
  </gpuprogram>
</gpuprograms>
<compositor name="soak">
  <pass passtype="drawscene" name="geometry"/><pass passtype="drawquad" name="fill"/><output texture="colour"/>
</compositor></Kavren>)");
    dir.write("data/tri.off", "OFF\n3 1 0\n-1 -1 0\n1 -1 0\n0 1 0\n3 0 1 2\n");
}

struct GLObjectCounts {
    int textures = 0;
    int buffers = 0;
    int programs = 0;
    int shaders = 0;
    int framebuffers = 0;
    int renderbuffers = 0;

    bool operator==(const GLObjectCounts& o) const
    {
        return textures == o.textures && buffers == o.buffers && programs == o.programs && shaders == o.shaders &&
               framebuffers == o.framebuffers && renderbuffers == o.renderbuffers;
    }
};

// Names are counted up to a fresh name of each kind, which lies above every
// name the context has handed out so far.
GLObjectCounts countGLObjects()
{
    GLObjectCounts counts;
    GLuint probe = 0;
    auto scan = [](GLuint limit, GLboolean (*isName)(GLuint)) {
        int n = 0;
        for (GLuint name = 1; name < limit; ++name)
            n += isName(name) == GL_TRUE;
        return n;
    };
    glGenTextures(1, &probe);
    counts.textures = scan(probe, [](GLuint n) { return glIsTexture(n); });
    glDeleteTextures(1, &probe);
    glGenBuffers(1, &probe);
    counts.buffers = scan(probe, [](GLuint n) { return glIsBuffer(n); });
    glDeleteBuffers(1, &probe);
    glGenFramebuffers(1, &probe);
    counts.framebuffers = scan(probe, [](GLuint n) { return glIsFramebuffer(n); });
    glDeleteFramebuffers(1, &probe);
    glGenRenderbuffers(1, &probe);
    counts.renderbuffers = scan(probe, [](GLuint n) { return glIsRenderbuffer(n); });
    glDeleteRenderbuffers(1, &probe);
    probe = glCreateProgram();
    counts.programs = scan(probe, [](GLuint n) { return glIsProgram(n); });
    counts.shaders = scan(probe, [](GLuint n) { return glIsShader(n); });
    glDeleteProgram(probe);
    return counts;
}

std::string describe(const GLObjectCounts& c)
{
    return std::to_string(c.textures) + " textures, " + std::to_string(c.buffers) + " buffers, " +
           std::to_string(c.programs) + " programs, " + std::to_string(c.shaders) + " shaders, " +
           std::to_string(c.framebuffers) + " framebuffers, " + std::to_string(c.renderbuffers) + " renderbuffers";
}

int reloadCount()
{
    const char* text = std::getenv("KAVREN_SOAK_RELOADS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 20;
}

} // namespace

TEST(ReloadSoakTest, ReloadsWhileThePipelineRendersGrowNothing)
{
    Kavren::Test::makeContextCurrent();
    Kavren::Test::resetRegistries();
    Kavren::Test::ScopedWorkingDirectory dir;
    writeSoakFolder(dir);
    std::unique_ptr<KavrenMainWindow> window = Kavren::Test::showMainWindow();
    GLWidget* viewer = window->getViewer();

    Kavren::SceneFileLoader loader;
    Kavren::Test::captureOutput([&] {
        Kavren::Platform::ScopedGLContext scope;
        loader.loadMesh("data/tri.off");
    });
    Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
    Kavren::Pipeline* pipeline = Kavren::PipelineRegistry::instance().find("soak");
    ASSERT_NE(pipeline, nullptr);
    Kavren::PipelineRegistry::instance().setCurrent(pipeline);

    // The quad pass writes level 1 into red and passes on the green of the
    // scene pass, where the (white, fixed-function) triangle covers the
    // centre: the whole pipeline ran.
    auto frameCentre = [&] { return viewer->grabFramebuffer().pixelColor(viewer->width() / 2, viewer->height() / 2); };
    const QColor expected(255, 255, 0);
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    ASSERT_TRUE(near(frameCentre(), expected)) << frameCentre().name().toStdString();

    auto reload = [&] {
        Kavren::Test::captureOutput([&] { QTest::keyClick(viewer, Qt::Key_F5); });
        const QColor centre = frameCentre();
        EXPECT_TRUE(near(centre, expected)) << centre.name().toStdString();
    };
    auto counts = [&] {
        viewer->makeCurrent();
        const GLObjectCounts c = countGLObjects();
        viewer->doneCurrent();
        return c;
    };

    reload();
    const GLObjectCounts first = counts();
    const long firstResident = Kavren::Test::residentKilobytes();
    // Parameter docks are widgets: replaced ones must not pile up.
    const int firstWidgets = QApplication::allWidgets().size();
    const int reloads = reloadCount();
    std::printf("reload 1: %s; %d widgets; resident %ld kB\n", describe(first).c_str(), firstWidgets, firstResident);
    for (int i = 2; i <= reloads; ++i) {
        reload();
        if (i % 20 == 0 || i == reloads) {
            const GLObjectCounts now = counts();
            const int widgets = QApplication::allWidgets().size();
            std::printf("reload %d: %s; %d widgets; resident %ld kB\n", i, describe(now).c_str(), widgets,
                        Kavren::Test::residentKilobytes());
            EXPECT_EQ(now, first) << "after reload " << i << ": " << describe(now) << " (first: " << describe(first)
                                  << ")";
            EXPECT_EQ(widgets, firstWidgets) << "after reload " << i;
        }
    }
    std::fflush(stdout);
#if !defined(__SANITIZE_ADDRESS__)
    // The allocator keeps some slack (resident memory moves by about 15 MB
    // from reload to reload here); a leak of the folder's textures and
    // programs on every reload would soon go far beyond this. AddressSanitizer
    // holds freed memory back on purpose, so it is not measured there.
    EXPECT_LT(Kavren::Test::residentKilobytes() - firstResident, 48 * 1024);
#endif

    Kavren::SceneRegistry::instance().setCurrent(nullptr);
    window.reset();
    Kavren::Test::makeContextCurrent();
    Kavren::Test::resetRegistries();
}
