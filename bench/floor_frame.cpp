// The floor of the frame, uniform and start-up benchmarks: the same jobs as
// the workbench, written plainly against GL and OpenMesh.
//
//   floor_frame frame <frames> [--check] [--gtao] [--mesh FILE]
//                                          SSAO (or compute GTAO) pipeline frames, median ms; with
//                                          --mesh a model assimp reads (the research glTF scenes)
//                                          instead of the asteroid, every node placed into one list
//   floor_frame uniforms <programs> <frames>  five camera uniforms into each program, µs a frame
//   floor_frame startup                    window, data folder and each pipeline's first frame on the screen, ms
//
// Run from a folder holding data/ (the bench script copies the bundled one).

#include "BenchSupport.h"

// OpenMesh's vectors leave their components uninitialised by design.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <QApplication>
#include <QImage>
#include <QOpenGLWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>

#include <array>
#include <cmath>
#include <cstring>
#include <iostream>

namespace {

// Initialised before main runs, so the start-up figures count static initialisation from this
// point on and not just the work done inside main.
const Bench::Clock::time_point processStart = Bench::Clock::now();

// The viewport of each offscreen pass and the depth buffers both take this size, and compute
// passes derive theirs by shifting it, so a change here reaches all three.
const int passWidth = 800;
const int passHeight = 600;
// 1024 / 768 is the same 4:3 ratio as the 800 x 600 passes, so the final quad enlarges the result
// without stretching it in one direction.
const int viewerWidth = 1024;
const int viewerHeight = 768;
// Pipeline names are keys into the data folder's pipelines. They are looked up with at(), so a
// name that differs by one character throws std::out_of_range.
const char* const framePipeline = "AO: sphere SSAO";
const char* const gtaoPipeline = "AO only: GTAO";
const char* const meshPath = "data/meshes/benchmark/asteroid.ply";

using Matrix = std::array<float, 16>;

// Matrices are column-major as GL keeps them: row r of column c sits at c * 4 + r. The result is a
// times b, so for a column vector b acts first, and swapping the arguments gives another
// transform.
Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix r{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[column * 4 + k];
            r[column * 4 + row] = sum;
        }
    return r;
}

// Transpose of the inverse, by cofactors.
Matrix normalMatrix(const Matrix& m)
{
    // This holds the cofactor sums without the division by the determinant, which comes in the
    // last loop. The m passed in must be invertible; the viewer's rotations and translations have
    // determinant 1.
    Matrix inverse{};
    inverse[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
                 m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inverse[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
                 m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inverse[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
                 m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inverse[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
                  m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inverse[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
                 m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inverse[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
                 m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inverse[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
                 m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inverse[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
                  m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inverse[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
                 m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inverse[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
                 m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inverse[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
                  m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inverse[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
                  m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inverse[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
                 m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inverse[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
                 m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inverse[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
                  m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inverse[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
                  m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first four elements of m against the matching cofactor sums give the determinant, so
    // those sums have to be filled in by now.
    const float det = m[0] * inverse[0] + m[1] * inverse[4] + m[2] * inverse[8] + m[3] * inverse[12];
    Matrix r{};
    // Reading row * 4 + column while writing column * 4 + row does the transposing. For the
    // start-up view, a shift by -5 in z, m[14] is -5, its inverse has 5 at [14], and the result
    // has 5 at [11].
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            r[column * 4 + row] = inverse[row * 4 + column] / det;
    return r;
}

// The viewer's camera at start-up: at (0, 0, 5) looking down -z, a 45
// degree field of view, near and far planes from a scene radius of 20.
void loadViewerCamera()
{
    // The radius comes to about 34.64, so 5 - radius is negative and the near plane falls back to
    // 0.005 * radius, about 0.173. The far plane lies at about 39.64.
    const double radius = 20.0 * std::sqrt(3.0);
    const double zNear = std::max(5.0 - radius, 0.005 * radius);
    const double zFar = 5.0 + radius;
    // Half of the 45 degree field is pi / 8, which gives f of about 2.414; divided by the 4:3
    // aspect, the horizontal scale is about 1.811.
    const double f = 1.0 / std::tan(M_PI / 8.0);
    const double aspect = static_cast<double>(viewerWidth) / viewerHeight;
    const GLdouble projection[16] = {f / aspect,
                                     0,
                                     0,
                                     0,
                                     0,
                                     f,
                                     0,
                                     0,
                                     0,
                                     0,
                                     (zNear + zFar) / (zNear - zFar),
                                     -1,
                                     0,
                                     0,
                                     2.0 * zNear * zFar / (zNear - zFar),
                                     0};
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    // The modelview stays the current matrix afterwards. uniformFrames relies on that, because its
    // glRotatef turns whichever matrix is current.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(0.0, 0.0, -5.0);
}

// A linked program together with what a pass needs to run it, all resolved once in makeProgram so
// that a frame does no lookups by name here. A framebuffer of 0 means the program has no outputs
// of its own.
struct Program {
    GLuint id = 0;
    // Points into the data folder's own map and owns nothing, so the DataFolder has to outlive the
    // program.
    const Bench::ProgramDescription* description = nullptr;
    // In the order of cameraUniforms. A location of -1 marks a uniform the program does not have,
    // and GL silently ignores uploads to it.
    GLint camera[5] = {-1, -1, -1, -1, -1};
    // The position in this vector is the texture unit: entry 2 is bound to GL_TEXTURE2. Reordering
    // or removing entries after makeProgram would break the match with the sampler uniforms.
    std::vector<std::pair<GLint, GLuint>> samplers; // location and texture, unit by rank
    GLuint framebuffer = 0;
    int outputCount = 0;
    // Compute programs: each image's texture, level and format, unit by rank.
    struct Image {
        GLuint texture = 0;
        int level = 0;
        GLenum format = GL_RGBA16F;
    };
    std::vector<Image> images;
    // Stays at 1 x 1 x 1 unless the program is a compute program. computePass divides by it, so it
    // must not be 0.
    GLint localSize[3] = {1, 1, 1};
};

// The order is a contract with Camera::upload, which addresses the locations by index: 0 to 3 are
// the matrices, 4 is the direction vector.
const char* const cameraUniforms[5] = {"In_ViewMatrix", "In_ProjectionMatrix", "In_ViewProjectionMatrix",
                                       "In_NormalMatrix", "viewDirection"};

void lookUpCamera(Program& p)
{
    for (int i = 0; i < 5; ++i)
        p.camera[i] = glGetUniformLocation(p.id, cameraUniforms[i]);
}

// One camera taken from GL's matrix stacks and then sent to many programs, so the product and the
// normal matrix are computed once a frame and not once per program.
struct Camera {
    Matrix view{}, projection{}, viewProjection{}, normal{};
    float direction[3] = {0.0f, 0.0f, -1.0f};

    // Takes whatever matrices GL holds at that moment, so loadViewerCamera or a rotation must come
    // first. glGetFloatv returns them column-major, the layout multiply and normalMatrix expect.
    void read()
    {
        glGetFloatv(GL_PROJECTION_MATRIX, projection.data());
        glGetFloatv(GL_MODELVIEW_MATRIX, view.data());
        viewProjection = multiply(projection, view);
        normal = normalMatrix(view);
    }

    // One switch per program, locations looked up once per link.
    void upload(const Program& p) const
    {
        // glUniform calls act on the program in use, so the switch has to come before them. The
        // program is left in use; callers that need none reset it themselves.
        glUseProgram(p.id);
        glUniformMatrix4fv(p.camera[0], 1, GL_FALSE, view.data());
        glUniformMatrix4fv(p.camera[1], 1, GL_FALSE, projection.data());
        glUniformMatrix4fv(p.camera[2], 1, GL_FALSE, viewProjection.data());
        glUniformMatrix4fv(p.camera[3], 1, GL_FALSE, normal.data());
        glUniform3fv(p.camera[4], 1, direction);
    }
};

// The frame step's start: the white background, then the camera into every
// program.
void beginFrame(const std::map<std::string, Program>& programs)
{
    // Clears whichever framebuffer is bound, so the caller binds the viewer's target first. The
    // camera matrices must be loaded by then too.
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Camera camera;
    camera.read();
    for (const auto& entry : programs)
        camera.upload(entry.second);
}

// Texels may be null: GL then allocates the storage and leaves its contents undefined until a pass
// writes them. The texture binding of the active unit is 0 afterwards.
GLuint makeTexture(GLenum internalFormat, int width, int height, GLenum format, GLenum type, const void* texels)
{
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // GL's default minifying filter expects a full chain of mipmaps. With nearest filtering, level
    // 0 alone makes the texture complete and readable.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

GLuint imageTexture(const std::string& path)
{
    QImage image(QString::fromStdString(path));
    // QImage stores its top row first, while GL takes the first row as the bottom one, hence the
    // vertical flip.
    image = image.convertToFormat(QImage::Format_RGBA8888).mirrored();
    std::vector<float> texels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // A QRgb packs its channels in an order of its own, so they are taken apart by name
            // and pushed as red, green, blue, alpha. Each is scaled to 0..1, so 51 becomes 0.2.
            const QRgb c = image.pixel(x, y);
            for (int v : {qRed(c), qGreen(c), qBlue(c), qAlpha(c)})
                texels.push_back(static_cast<float>(v) / 255.0f);
        }
    return makeTexture(GL_RGBA16F_ARB, image.width(), image.height(), GL_RGBA, GL_FLOAT, texels.data());
}

// Render targets, fixed images and sample patterns of the data folder.
std::map<std::string, GLuint> makeTextures(const Bench::DataFolder& data)
{
    // The map is keyed by the names the data folder uses, and makeProgram and makePassFramebuffer
    // later turn those names into ids. It therefore has to be complete before any program is
    // built.
    std::map<std::string, GLuint> textures;
    for (const Bench::TextureDescription& t : data.textures) {
        if (!t.image.empty()) {
            textures[t.name] = imageTexture(t.image);
        } else {
            textures[t.name] = makeTexture(t.internalFormat, t.width, t.height, GL_RGBA, GL_FLOAT, nullptr);
            // There is nothing meaningful to average yet. The call allocates the smaller levels,
            // so that a compute pass can bind one of them as an image.
            if (t.mipmap) {
                glBindTexture(GL_TEXTURE_2D, textures[t.name]);
                glGenerateMipmap(GL_TEXTURE_2D);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        }
    }
    for (const auto& entry : data.programs)
        for (const Bench::ProgramDescription::Pattern& pattern : entry.second.patterns) {
            std::vector<float> samples = Bench::hammersleyPattern(pattern.count, pattern.patternSize);
            // glTexImage2D reads 200 * 200 * 4 = 160000 floats whatever the pattern's length, so a
            // shorter pattern is filled up with zeros to keep that read inside the vector.
            samples.resize(200 * 200 * 4, 0.0f);
            textures["SamplesTexture" + pattern.name] =
                makeTexture(GL_RGBA16F_ARB, 200, 200, GL_RGBA, GL_FLOAT, samples.data());
        }
    return textures;
}

// Sized for the passes, and left bound to GL_RENDERBUFFER; attaching it to a framebuffer is up to
// the caller.
GLuint makeDepthBuffer()
{
    GLuint depth = 0;
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, passWidth, passHeight);
    return depth;
}

// A pass's framebuffer with its outputs attached once; its depth buffer is
// its own, or the one given.
GLuint makePassFramebuffer(const std::vector<std::string>& outputs, const std::map<std::string, GLuint>& textures,
                           GLuint sharedDepth = 0)
{
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // GL never hands out 0 as a renderbuffer name, so 0 can stand for "none given" and makes the
    // pass get its own buffer.
    const GLuint depth = sharedDepth ? sharedDepth : makeDepthBuffer();
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    GLenum buffers[8];
    // Output i goes to colour attachment i and draw buffer i, so the order of the names decides
    // which shader output lands in which texture. An unknown name throws from at().
    for (std::size_t i = 0; i < outputs.size() && i < 8; ++i) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, textures.at(outputs[i]), 0);
        buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
    }
    // The list of draw buffers is part of the framebuffer object's state, so setting it once here
    // is enough and passes only need to bind the framebuffer.
    glDrawBuffers(static_cast<GLsizei>(outputs.size()), buffers);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return framebuffer;
}

// The viewer's own framebuffer: 8-bit colour with depth and stencil.
GLuint makeViewerFramebuffer()
{
    // Unlike makePassFramebuffer, this leaves the new framebuffer bound. Its attachments are
    // renderbuffers, which can be drawn into but not sampled, so nothing later can read this image
    // as a texture.
    GLuint framebuffer = 0, colour = 0, depth = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, viewerWidth, viewerHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, viewerWidth, viewerHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    return framebuffer;
}

Program makeProgram(const Bench::ProgramDescription& d, const std::map<std::string, GLuint>& textures,
                    GLuint sharedDepth = 0, const std::vector<Bench::TextureDescription>& descriptions = {})
{
    // The uniforms set below stay with the program object, so the constants and unit numbers go in
    // once and a frame uploads the camera alone.
    Program p;
    p.description = &d;
    p.id = Bench::compileProgram(d.vertex, d.fragment, d.compute);
    // GL answers this query only for a linked program with a compute stage and raises an error
    // otherwise, so the other programs keep the 1 x 1 x 1 default.
    if (!d.compute.empty())
        glGetProgramiv(p.id, GL_COMPUTE_WORK_GROUP_SIZE, p.localSize);
    lookUpCamera(p);
    glUseProgram(p.id);
    for (const auto& f : d.floats)
        glUniform1f(glGetUniformLocation(p.id, f.first.c_str()), f.second);
    for (const auto& i : d.ints)
        glUniform1i(glGetUniformLocation(p.id, i.first.c_str()), i.second);
    int unit = 0;
    // An input takes its unit even when the shader lacks the uniform or the texture is unknown.
    // That keeps the unit equal to the index in samplers; an unknown texture becomes 0, which
    // leaves the unit empty.
    for (const auto& input : d.inputs) {
        const GLint location = glGetUniformLocation(p.id, input.first.c_str());
        glUniform1i(location, unit++);
        const auto texture = textures.find(input.second);
        p.samplers.emplace_back(location, texture == textures.end() ? 0u : texture->second);
    }
    // Image units are numbered apart from texture units, so both counts start at 0 without a
    // clash.
    for (std::size_t imageUnit = 0; imageUnit < d.images.size(); ++imageUnit) {
        glUniform1i(glGetUniformLocation(p.id, d.images[imageUnit].uniform.c_str()), static_cast<GLint>(imageUnit));
        const auto texture = textures.find(d.images[imageUnit].texture);
        // Binding an image needs its format, which comes from the texture's description. Without a
        // matching description, as when the caller passes none, it is taken as RGBA16F.
        GLenum format = GL_RGBA16F;
        for (const Bench::TextureDescription& t : descriptions)
            if (t.name == d.images[imageUnit].texture)
                format = t.internalFormat;
        p.images.push_back(
            Program::Image{texture == textures.end() ? 0u : texture->second, d.images[imageUnit].level, format});
    }
    glUseProgram(0);
    // Programs without outputs, such as a compute program that writes through images, keep
    // framebuffer 0. quadPass on one of them would draw to the default framebuffer.
    if (!d.outputs.empty())
        p.framebuffer = makePassFramebuffer(d.outputs, textures, sharedDepth);
    p.outputCount = static_cast<int>(d.outputs.size());
    return p;
}

void bindInputs(const Program& p)
{
    for (std::size_t unit = 0; unit < p.samplers.size(); ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, p.samplers[unit].second);
    }
    // Back to unit 0, because scenePass binds its diffuse texture to whichever unit is active.
    glActiveTexture(GL_TEXTURE0);
}

// Covers the whole viewport of the bound framebuffer with the program in use; framebuffer,
// viewport, program and inputs are the caller's to set. It also replaces the clear colour, which
// is why beginFrame sets white again each frame.
void drawQuad()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    // The viewer's matrices are set aside and restored below, since the next Camera::read takes
    // them from these stacks. With identity in place the corners are clip coordinates already.
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // The corners run counter-clockwise, so the quad survives the back-face culling from
    // setViewerState. Its depth is 0.5 in the window, which passes against the freshly cleared
    // 1.0.
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void quadPass(const Program& p)
{
    // Waiting both before and after keeps a pass's time its own: no earlier GPU work spills into
    // it, and its own work is done when the function returns.
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, p.framebuffer);
    glViewport(0, 0, passWidth, passHeight);
    glUseProgram(p.id);
    bindInputs(p);
    drawQuad();
    glFinish();
}

// One dispatch over the size texture's level, as many groups as its local
// size needs, then the barrier the workbench puts after every compute pass.
void computePass(const Program& p, int width, int height)
{
    glFinish();
    glUseProgram(p.id);
    bindInputs(p);
    // Images follow the same rule as samplers, unit by position, but each binding also names one
    // level, so a pass can read one level and write another of the same texture.
    for (std::size_t unit = 0; unit < p.images.size(); ++unit)
        glBindImageTexture(static_cast<GLuint>(unit), p.images[unit].texture, p.images[unit].level, GL_FALSE, 0,
                           GL_READ_WRITE, p.images[unit].format);
    // The division rounds up so that the right and top edges are covered. With a local size of 16,
    // 800 x 600 gives 815 / 16 = 50 by 615 / 16 = 38 groups; the 38 rows span 608 pixels, so the
    // shader also runs for 8 rows past the edge.
    glDispatchCompute(static_cast<GLuint>((width + p.localSize[0] - 1) / p.localSize[0]),
                      static_cast<GLuint>((height + p.localSize[1] - 1) / p.localSize[1]), 1);
    // Image writes are not ordered against later reads by themselves; without the barrier the next
    // pass could sample stale texels.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glUseProgram(0);
    glFinish();
}

// The scene as the workbench's importer leaves it: an unshared triangle
// list with crease-angle normals, scaled into the unit box, in three
// vertex buffers and one index buffer.
struct SceneMesh {
    GLuint positions = 0, normals = 0, texCoords = 0, indices = 0;
    // Number of corners, three a triangle. It stays 0 until upload runs, and runFrames takes 0 as
    // the sign that the model could not be read.
    GLsizei count = 0;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};

    void load(const std::string& path)
    {
        using TriMesh = OpenMesh::TriMesh_ArrayKernelT<>;
        TriMesh mesh;
        // The mesh stores colours and normals for its faces only once they are requested, so both
        // requests come before the read and the normal update.
        mesh.request_face_colors();
        mesh.request_face_normals();
        OpenMesh::IO::Options options = OpenMesh::IO::Options::FaceColor;
        OpenMesh::IO::read_mesh(mesh, path, options);
        mesh.update_face_normals();
        // The bounds start inverted, so the first vertex replaces them; coordinates are expected
        // to lie within a million units of the origin.
        float low[3] = {1e6f, 1e6f, 1e6f}, high[3] = {-1e6f, -1e6f, -1e6f};
        for (const auto v : mesh.vertices())
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], mesh.point(v)[a]);
                high[a] = std::max(high[a], mesh.point(v)[a]);
            }
        // One scale for all axes, from the longest side, keeps the proportions and leaves normals
        // valid. A model of 2 x 4 x 1 gets 0.25 and ends up 0.5 x 1 x 0.25, centred on the origin.
        const float scale = 1.0f / std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
        std::vector<float> p, n, t;
        for (const auto f : mesh.faces()) {
            const auto& faceNormal = mesh.normal(f);
            for (const auto v : mesh.fv_range(f)) {
                // Adds up the unit normals of the faces around the vertex that lie within about 53
                // degrees of this face (cosine above 0.6). On a cube neighbouring faces have
                // cosine 0, so each corner keeps its flat normal, while gentle curves come out
                // smooth.
                TriMesh::Normal sum(0.0f, 0.0f, 0.0f);
                for (const auto g : mesh.vf_range(v))
                    if (OpenMesh::dot(faceNormal, mesh.normal(g)) > 0.6f)
                        sum += mesh.normal(g);
                sum.normalize();
                for (int a = 0; a < 3; ++a) {
                    p.push_back((mesh.point(v)[a] - (low[a] + high[a]) * 0.5f) * scale);
                    n.push_back(sum[a]);
                }
                // The floor draws with a 1 x 1 white texture, so every coordinate reads the same
                // texel and zeros will do.
                t.push_back(0.0f);
                t.push_back(0.0f);
            }
        }
        // The first face's colour stands for the whole mesh, since the floor draws it in a single
        // call with one material. Bytes become 0..1 and alpha stays 1.
        const auto c = mesh.color(*mesh.faces_begin());
        for (int a = 0; a < 3; ++a)
            colour[a] = c[a] / 255.0f;
        upload(p, n, t);
    }

    // A model assimp reads: every node's meshes placed by its world matrix
    // into one indexed list, crease-angle normals over the faces around each
    // vertex, then the same unshared list, in the first material's colour.
    void loadPlaced(const std::string& path)
    {
        Assimp::Importer importer;
        // No post-processing is asked for, so faces keep the corner counts of the file, and
        // normals are worked out below. The importer owns the scene, so everything needed is
        // copied out before it goes out of scope.
        const aiScene* scene = importer.ReadFile(path, 0);
        if (!scene || !scene->mRootNode)
            return;
        std::vector<aiVector3D> points;
        std::vector<unsigned> corners;
        // A stack of nodes still to visit, each with its full transform, in place of recursion. A
        // child's entry is its parent's world matrix times its own. A mesh used by two nodes is
        // added twice, once in each place.
        std::vector<std::pair<const aiNode*, aiMatrix4x4>> pending{
            {scene->mRootNode, scene->mRootNode->mTransformation}};
        while (!pending.empty()) {
            // The entry is copied, not referenced, because pop_back destroys it on the next line
            // while node and world are used to the end of the loop.
            const auto [node, world] = pending.back();
            pending.pop_back();
            for (unsigned m = 0; m < node->mNumMeshes; ++m) {
                const aiMesh& part = *scene->mMeshes[node->mMeshes[m]];
                // Face indices count from the start of their own mesh, so they are shifted by the
                // points already collected: with 100 points in the list, index 3 becomes 103.
                const unsigned first = static_cast<unsigned>(points.size());
                for (unsigned v = 0; v < part.mNumVertices; ++v)
                    points.push_back(world * part.mVertices[v]);
                // Only triangles are kept; points, lines and larger polygons add no corners,
                // though their vertices still count towards the bounding box.
                for (unsigned f = 0; f < part.mNumFaces; ++f)
                    if (part.mFaces[f].mNumIndices == 3)
                        for (unsigned c = 0; c < 3; ++c)
                            corners.push_back(first + part.mFaces[f].mIndices[c]);
            }
            for (unsigned i = 0; i < node->mNumChildren; ++i)
                pending.emplace_back(node->mChildren[i], world * node->mChildren[i]->mTransformation);
        }
        if (scene->mNumMaterials > 0) {
            // Starts as white because Get leaves the value alone when the material has no base
            // colour.
            aiColor4D c(1.0f, 1.0f, 1.0f, 1.0f);
            scene->mMaterials[0]->Get("$clr.base", 0, 0, c);
            colour[0] = c.r;
            colour[1] = c.g;
            colour[2] = c.b;
        }
        const std::size_t faces = corners.size() / 3;
        std::vector<aiVector3D> faceNormals(faces);
        for (std::size_t f = 0; f < faces; ++f) {
            const aiVector3D& a = points[corners[3 * f]];
            // In assimp ^ is the cross product and * between two vectors the dot product. A
            // triangle without area keeps its zero vector, which avoids dividing by 0 and never
            // passes the crease test below.
            const aiVector3D n = (points[corners[3 * f + 1]] - a) ^ (points[corners[3 * f + 2]] - a);
            faceNormals[f] = n.Length() > 0.0f ? n / n.Length() : n;
        }
        // The faces around each vertex, packed into one array in three steps: count, sum up, fill.
        // Counting one slot further on makes the sums come out as start positions: 2, 1 and 3
        // faces are stored as 0, 2, 1, 3 and add up to 0, 2, 3, 6.
        std::vector<unsigned> firstFace(points.size() + 1, 0), around(corners.size());
        for (unsigned v : corners)
            ++firstFace[v + 1];
        for (std::size_t v = 0; v < points.size(); ++v)
            firstFace[v + 1] += firstFace[v];
        // A copy of the starts serves as write positions that move on, because firstFace itself is
        // still needed to find each vertex's range. Corner k belongs to face k / 3, so corner 7 is
        // in face 2.
        std::vector<unsigned> next(firstFace.begin(), firstFace.end() - 1);
        for (std::size_t k = 0; k < corners.size(); ++k)
            around[next[corners[k]]++] = static_cast<unsigned>(k / 3);
        float low[3] = {1e6f, 1e6f, 1e6f}, high[3] = {-1e6f, -1e6f, -1e6f};
        for (const aiVector3D& q : points)
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], q[a]);
                high[a] = std::max(high[a], q[a]);
            }
        const float scale = 1.0f / std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
        std::vector<float> p, n, t(2 * corners.size(), 0.0f);
        p.reserve(3 * corners.size());
        n.reserve(3 * corners.size());
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const aiVector3D& own = faceNormals[k / 3];
            aiVector3D sum(0.0f, 0.0f, 0.0f);
            // The range holds the faces that use this very index. Vertices a file stores twice at
            // the same place, as along a texture seam, have separate ranges, and the normals are
            // not smoothed across them.
            for (unsigned i = firstFace[corners[k]]; i < firstFace[corners[k] + 1]; ++i)
                if (own * faceNormals[around[i]] > 0.6f)
                    sum += faceNormals[around[i]];
            // The sum stays zero when the corner's own face has no area, since no neighbour passes
            // the test then; the check keeps that from turning into a division by 0.
            if (sum.Length() > 0.0f)
                sum /= sum.Length();
            for (int a = 0; a < 3; ++a) {
                p.push_back((points[corners[k]][a] - (low[a] + high[a]) * 0.5f) * scale);
                n.push_back(sum[a]);
            }
        }
        upload(p, n, t);
    }

    void upload(const std::vector<float>& p, const std::vector<float>& n, const std::vector<float>& t)
    {
        count = static_cast<GLsizei>(p.size() / 3);
        // Corners are not shared, so the index list is simply 0, 1, 2 and so on. It exists so that
        // the draw goes through glDrawElements like an indexed mesh.
        std::vector<GLuint> sequence(static_cast<std::size_t>(count));
        for (GLsizei i = 0; i < count; ++i)
            sequence[static_cast<std::size_t>(i)] = static_cast<GLuint>(i);
        positions = Bench::uploadBuffer(GL_ARRAY_BUFFER, p.size() * sizeof(float), p.data());
        normals = Bench::uploadBuffer(GL_ARRAY_BUFFER, n.size() * sizeof(float), n.data());
        texCoords = Bench::uploadBuffer(GL_ARRAY_BUFFER, t.size() * sizeof(float), t.data());
        indices = Bench::uploadBuffer(GL_ELEMENT_ARRAY_BUFFER, sequence.size() * sizeof(GLuint), sequence.data());
    }
};

// The pass gives only the framebuffer; the shader is the material's, not the pass's own program.
// The material's camera was uploaded in beginFrame, because it sits in the same program map.
void scenePass(const Program& target, const Program& material, const SceneMesh& mesh, GLuint diffuseTexture)
{
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, passWidth, passHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The colour travels as fixed-function material state and not as a uniform of the program.
    glMaterialfv(GL_FRONT, GL_DIFFUSE, mesh.colour);
    glUseProgram(material.id);
    glBindTexture(GL_TEXTURE_2D, diffuseTexture);
    const std::pair<const char*, std::pair<GLuint, int>> attributes[] = {
        {"In_TextureCoord", {mesh.texCoords, 2}}, {"In_Normal", {mesh.normals, 3}}, {"In_Vertex", {mesh.positions, 3}}};
    GLint locations[3];
    for (int i = 0; i < 3; ++i) {
        locations[i] = glGetAttribLocation(material.id, attributes[i].first);
        // glVertexAttribPointer records the buffer bound at the time of the call, so each buffer
        // has to be bound before its pointer is set. A stride of 0 means tightly packed values.
        glBindBuffer(GL_ARRAY_BUFFER, attributes[i].second.first);
        glVertexAttribPointer(static_cast<GLuint>(locations[i]), attributes[i].second.second, GL_FLOAT, GL_FALSE, 0,
                              nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(locations[i]));
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.indices);
    // With an element buffer bound, the null pointer is an offset of 0 into it and not a client
    // address.
    glDrawElements(GL_TRIANGLES, mesh.count, GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (GLint location : locations)
        glDisableVertexAttribArray(static_cast<GLuint>(location));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFinish();
}

// The viewer's fixed GL state.
void setViewerState()
{
    // Context state that no pass changes later, so one call per context is enough. LEQUAL lets a
    // surface at equal depth draw over the first one.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
}

} // namespace

// What one frame of the floor draws with.
struct FloorFrame {
    // The pointers own nothing; what they point to lives in runFrames for as long as frames are
    // drawn.
    const std::vector<Bench::PassDescription>* passes = nullptr;
    std::map<std::string, Program>* programs = nullptr;
    const Program* material = nullptr;
    const SceneMesh* mesh = nullptr;
    GLuint emptyMap = 0;
    GLuint viewer = 0;
};

// One frame; outside any namespace, so that callgrind can name it exactly
// (--toggle-collect and --dump-after 'drawFloorFrame(FloorFrame&)').
__attribute__((noinline)) void drawFloorFrame(FloorFrame& frame)
{
    std::map<std::string, Program>& programs = *frame.programs;
    // Expects the viewer's framebuffer bound and its camera loaded, which runFrames does outside
    // the timed part.
    beginFrame(programs);
    for (const Bench::PassDescription& pass : *frame.passes) {
        const auto passStart = Bench::Clock::now();
        if (pass.scene) {
            scenePass(programs[pass.program], *frame.material, *frame.mesh, frame.emptyMap);
        } else if (pass.compute) {
            // A pass that works on a smaller level gets that level's size: level 1 is 400 x 300.
            // The max keeps a deep level at 1 pixel, where the shift alone would reach 0 (800 >>
            // 10).
            const int level = pass.sizeTexture.empty() ? 0 : pass.sizeLevel;
            computePass(programs[pass.program], std::max(1, passWidth >> level), std::max(1, passHeight >> level));
        } else {
            quadPass(programs[pass.program]);
        }
        if (std::getenv("BENCH_VERBOSE"))
            std::fprintf(stderr, "  %s %.2f ms\n", pass.program.c_str(), Bench::millisecondsSince(passStart));
    }
    glFinish();
    // The passes leave their own framebuffers and the smaller viewport behind, so both are set
    // again before the result is drawn to the viewer.
    glBindFramebuffer(GL_FRAMEBUFFER, frame.viewer);
    glViewport(0, 0, viewerWidth, viewerHeight);
    glUseProgram(programs["output"].id);
    bindInputs(programs["output"]);
    drawQuad();
    glUseProgram(0);
    glFinish();
}

namespace {

int runFrames(int frames, bool check, const char* pipeline, const std::string& model)
{
    Bench::DataFolder data;
    // Programs and the pass list keep pointers and references into this object, so it is declared
    // first and must stay unchanged while they are in use.
    data.load("data/");
    setViewerState();
    std::map<std::string, GLuint> textures = makeTextures(data);
    // The importer's white 1 x 1 stand-in for meshes without textures.
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Added before the programs are built, because makeProgram turns names into ids once and would
    // not see a later entry.
    textures["emptyMap"] = makeTexture(GL_RGBA, 1, 1, GL_RGBA, GL_FLOAT, white);

    const std::vector<Bench::PassDescription>& passes = data.pipelines.at(pipeline);
    std::map<std::string, Program> programs;
    for (const Bench::PassDescription& pass : passes)
        programs[pass.program] = makeProgram(data.programs.at(pass.program), textures, 0, data.textures);
    programs["drawmesh"] = makeProgram(data.programs.at("drawmesh"), textures);
    programs["output"] = makeProgram(data.programs.at("output"), textures);
    // The final pass samples the pipeline's result from the unit after its listed inputs. The
    // location is a mere placeholder: bindInputs uses only the position and the texture.
    programs["output"].samplers.emplace_back(-1, textures.at(data.output));
    // References to std::map elements stay valid when others are inserted, so this one can be kept
    // for the whole run.
    const Program& material = programs["drawmesh"];
    glUseProgram(material.id);
    // Both loaders write positions that are already placed and scaled, so the world matrix has
    // nothing left to do.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(material.id, "In_WorldMatrix"), 1, GL_FALSE, identity);
    glUseProgram(0);

    SceneMesh mesh;
    if (model.empty())
        mesh.load(meshPath);
    else
        mesh.loadPlaced(model);
    if (mesh.count == 0) {
        std::cerr << "cannot read " << (model.empty() ? meshPath : model) << "\n";
        return 1;
    }
    const GLuint viewer = makeViewerFramebuffer();

    FloorFrame frame;
    frame.passes = &passes;
    frame.programs = &programs;
    frame.material = &material;
    frame.mesh = &mesh;
    frame.emptyMap = textures.at("emptyMap");
    frame.viewer = viewer;
    Bench::Timings timings;
    for (int count = 0; count < frames; ++count) {
        // Target, camera and a drained GPU are prepared before the clock starts, so a sample holds
        // the drawing of one frame and nothing left over from the one before.
        glBindFramebuffer(GL_FRAMEBUFFER, viewer);
        glViewport(0, 0, viewerWidth, viewerHeight);
        loadViewerCamera();
        glFinish();
        timings.add(Bench::timed([&] { drawFloorFrame(frame); }));
    }
    if (std::getenv("BENCH_VERBOSE"))
        for (double t : timings.wall)
            std::fprintf(stderr, "frame %.2f ms\n", t);
    // The first three frames are left out, and the median below keeps a few slow ones from moving
    // the result.
    timings.dropWarmUp(3);
    // Taken after the last timed frame, so reading the texture back does not affect the timings.
    if (check)
        std::printf("CHECK %.3f\n", Bench::textureChecksum(textures.at(data.output)));
    Bench::printResult(Bench::median(timings.wall), Bench::median(timings.cpu));
    return 0;
}

// Measured alone by callgrind (--toggle-collect=*uniformFrames*).
__attribute__((noinline)) void uniformFrames(const std::vector<Program>& programs, int frames)
{
    for (int frame = 0; frame < frames; ++frame) {
        // Each frame sees another camera, as the viewer does when it moves.
        glRotatef(0.01f, 0.0f, 1.0f, 0.0f);
        Camera camera;
        camera.read();
        for (const Program& p : programs)
            camera.upload(p);
        glUseProgram(0);
    }
}

int runUniforms(int programCount, int frames)
{
    // The shader files have to exist before the loop below compiles them. Each pass of that loop
    // links a program of its own, so switching between them is a real switch.
    Bench::writeUniformShaders();
    std::vector<Program> programs(static_cast<std::size_t>(programCount));
    for (Program& p : programs) {
        p.id = Bench::compileProgram("uniforms.vert", "uniforms.frag");
        lookUpCamera(p);
    }
    loadViewerCamera();
    Bench::Timings timings;
    // The factor turns a round's milliseconds into microseconds a frame: 50 ms for 2000 frames
    // becomes 50 * 1000 / 2000 = 25.
    for (int round = 0; round < Bench::uniformRounds; ++round)
        timings.add(Bench::timed([&] { uniformFrames(programs, frames); }), 1000.0 / frames);
    // The minimum, because other activity on the machine can only make a round slower.
    Bench::printResult(Bench::minimum(timings.wall), Bench::minimum(timings.cpu));
    return 0;
}

// The viewer's stand-in: an OpenGL widget of the viewer's fixed size, asking
// for what the viewer asks for (double buffering, a compatibility profile);
// the start-up job fills in its set-up and its paint step.
class FloorViewer : public QOpenGLWidget {
public:
    FloorViewer()
    {
        QSurfaceFormat f = format();
        f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
        f.setProfile(QSurfaceFormat::CompatibilityProfile);
        // Immediate mode and the matrix stacks used by drawQuad and loadViewerCamera are
        // deprecated GL, so the context must still offer them. The format only counts if set
        // before the widget is first shown.
        f.setOption(QSurfaceFormat::DeprecatedFunctions);
        setFormat(f);
        setFixedSize(viewerWidth, viewerHeight);
    }

    // Both must be set before the window is shown, since calling an empty std::function throws. Qt
    // calls initializeGL once, before the first paintGL, with the widget's context current.
    std::function<void()> initialize;
    std::function<void()> paint;

protected:
    void initializeGL() override { initialize(); }
    void paintGL() override { paint(); }
};

int runStartup(QApplication& application)
{
    const bool verbose = std::getenv("BENCH_VERBOSE") != nullptr;
    auto stamp = [&](const char* what) {
        if (verbose)
            std::fprintf(stderr, "%8.1f ms  %s\n", Bench::millisecondsSince(processStart), what);
    };
    stamp("main");
    Bench::DataFolder data;
    std::map<std::string, GLuint> textures;
    std::map<std::string, Program> programs;
    // Null until the loop below picks a pipeline; the paint step reads it through its capture, so
    // changing it here changes the next frame.
    const std::vector<Bench::PassDescription>* pipeline = nullptr;

    // A plain top-level window holding the GL widget, shown as the
    // workbench shows its main window with the viewer in it.
    QWidget window;
    window.setWindowTitle("floor_frame");
    // The window owns the layout and, through it, becomes the viewer's parent, so neither needs a
    // delete.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* viewer = new FloorViewer;
    layout->addWidget(viewer);
    // Frames that Qt put into the window and swapped onto the screen.
    int presented = 0;
    QObject::connect(viewer, &QOpenGLWidget::frameSwapped, [&presented] { ++presented; });

    // Everything is built in the widget's context when it is first shown,
    // as the viewer loads the data folder in its own set-up.
    bool ready = false;
    viewer->initialize = [&] {
        // GLEW can load its function pointers only with a context current, which is first the case
        // here. If this step never runs, ready stays false and the wait below reports it.
        ready = glewInit() == GLEW_OK;
        stamp("context");
        data.load("data/");
        setViewerState();
        textures = makeTextures(data);
        stamp("textures");
        // One depth buffer for every pass, as the workbench's pooled
        // framebuffer has: one per program would be that many fresh 800 x 600
        // buffers, each costing its page faults at its first clear.
        const GLuint depth = makeDepthBuffer();
        // Every program of the data folder is built, not just those of one pipeline, so beginFrame
        // also uploads the camera into all of them each frame.
        for (const auto& entry : data.programs)
            programs[entry.first] = makeProgram(entry.second, textures, depth);
        programs["output"].samplers.emplace_back(-1, textures.at(data.output));
        stamp("programs linked");
    };
    // The frame step. With no scene loaded scene passes draw nothing; quad
    // passes and the final pass draw once. Before any pipeline is chosen
    // the frame is the background alone, as in the viewer.
    viewer->paint = [&] {
        // A QOpenGLWidget draws into a framebuffer of its own and not into 0. Its id is fetched
        // now because the passes bind others, and the final quad has to return to it.
        const GLuint target = viewer->defaultFramebufferObject();
        glViewport(0, 0, viewerWidth, viewerHeight);
        loadViewerCamera();
        beginFrame(programs);
        if (pipeline) {
            for (const Bench::PassDescription& pass : *pipeline)
                if (!pass.scene)
                    quadPass(programs[pass.program]);
            glBindFramebuffer(GL_FRAMEBUFFER, target);
            glViewport(0, 0, viewerWidth, viewerHeight);
            glUseProgram(programs["output"].id);
            bindInputs(programs["output"]);
            drawQuad();
            glUseProgram(0);
        }
        glFinish();
    };

    window.show();
    // The wait runs the event loop, and that is what lets Qt create the context and call the
    // set-up step.
    if (!QTest::qWaitForWindowExposed(&window) || !ready) {
        std::cerr << "no GL context: run under xvfb-run\n";
        return 2;
    }
    stamp("shown");
    // Handles events still queued from showing the window, so that a paint left over from it is
    // less likely to count as the first pipeline's frame.
    application.processEvents();
    // The first frame of each pipeline, painted and put on the screen the
    // way the viewer's frames are: an update, then Qt's paint step, its
    // composition of the window and the swap.
    // The watchdog wakes the wait should a frame never reach the screen.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    for (const auto& entry : data.pipelines) {
        pipeline = &entry.second;
        const int before = presented;
        // Starting the timer again restarts its 60 seconds, so each pipeline gets the full time.
        // Its timeout is itself an event, which ends the blocking wait below even when nothing
        // else happens.
        watchdog.start(60000);
        // update only schedules a paint; the loop below has to run events until frameSwapped
        // raises the counter.
        viewer->update();
        while (presented == before && watchdog.isActive())
            application.processEvents(QEventLoop::WaitForMoreEvents);
        if (presented == before) {
            std::cerr << "the frame of " << entry.first << " never reached the screen\n";
            return 2;
        }
        stamp(entry.first.c_str());
    }
    // One figure for everything since processStart: the window, the data folder and the first
    // frame of each pipeline together.
    Bench::printResult(Bench::millisecondsSince(processStart), Bench::processCpuMilliseconds());
    // _Exit does not flush stdio, so without this a result written to a pipe could be lost. It
    // also skips destructors, which keeps tearing down the window and context out of the run.
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    Bench::keepFreedMemory();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "startup") {
        // Widgets, as the workbench starts with its main window.
        QApplication application(argc, argv);
        return runStartup(application);
    }
    // Qt needs an application object before it can create a GL context; these modes show no
    // window, so the variant without widgets is enough.
    QGuiApplication application(argc, argv);
    Bench::OffscreenContext context;
    if (!context.create()) {
        std::cerr << "no GL context: run under xvfb-run\n";
        return 2;
    }
    if (mode == "frame") {
        bool check = false, gtao = false;
        std::string model;
        // Options start at the fourth argument because the third is the frame count, so the count
        // must be given whenever an option is.
        for (int i = 3; i < argc; ++i) {
            check = check || std::string(argv[i]) == "--check";
            gtao = gtao || std::string(argv[i]) == "--gtao";
            // The extra step past the file name keeps it from being read as an option. A --mesh
            // with nothing after it is ignored, and the asteroid is drawn.
            if (std::string(argv[i]) == "--mesh" && i + 1 < argc)
                model = argv[++i];
        }
        return runFrames(argc > 2 ? std::atoi(argv[2]) : 10, check, gtao ? gtaoPipeline : framePipeline, model);
    }
    if (mode == "uniforms")
        return runUniforms(argc > 2 ? std::atoi(argv[2]) : 20, argc > 3 ? std::atoi(argv[3]) : 2000);
    std::cerr << "usage: floor_frame frame <frames> [--check] [--gtao] [--mesh FILE] | uniforms <programs> <frames> | "
                 "startup\n";
    // Exit status 2 means wrong usage, no GL context or a frame that never appeared; 1 means a
    // model that could not be read.
    return 2;
}
