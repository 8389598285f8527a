/*
 * Renders one frame of the viewer and checks that the camera's matrices and view direction reach
 * the GLSL programs held in the registry. Two programs are built from one shader pair in the
 * viewer's own context, the camera is moved, and a frame is grabbed. The expected values are then
 * computed from the camera and compared with what glGetUniformfv returns. The GL context has to be
 * right at each step: it must be current to create the programs, to read their uniforms and to
 * destroy them.
 */
#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Shader.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <gtest/gtest.h>
#include <memory>

using Kavren::GpuProgramRegistry;
using Kavren::Test::captureOutput;

namespace {

// The four matrices all feed gl_Position because a GLSL compiler may drop a uniform that affects
// nothing, and its location would then be -1.
const char* const cameraVertex = "#version 150\n"
                                 "uniform mat4 In_ViewMatrix;\n"
                                 "uniform mat4 In_ProjectionMatrix;\n"
                                 "uniform mat4 In_ViewProjectionMatrix;\n"
                                 "uniform mat4 In_NormalMatrix;\n"
                                 "void main()\n"
                                 "{\n"
                                 "    gl_Position = In_ProjectionMatrix * In_ViewMatrix * vec4(0.0, 0.0, 0.0, 1.0)\n"
                                 "        + In_ViewProjectionMatrix[0] + In_NormalMatrix[1];\n"
                                 "}\n";
const char* const cameraFragment = "#version 150\n"
                                   "uniform vec3 viewDirection;\n"
                                   "out vec4 c;\n"
                                   "void main() { c = vec4(viewDirection, 1.0); }\n";

Matrix4 fromDoubles(const GLdouble values[16])
{
    Matrix4 m;
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<float>(values[i]);
    return m;
}

std::vector<float> uniformValues(GLuint program, const char* name, int count)
{
    // The filler value stays in place when the name has no location, so a missing uniform fails
    // the comparison instead of passing as zero.
    std::vector<float> values(static_cast<std::size_t>(count), -12345.0f);
    glGetUniformfv(program, glGetUniformLocation(program, name), values.data());
    return values;
}

void expectMatrix(const std::vector<float>& actual, const Matrix4& expected, const char* what)
{
    // Guards the indexing below; a failure returns from this helper, not from the test that called
    // it.
    ASSERT_EQ(actual.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[static_cast<std::size_t>(i)], expected[i], 1e-5f) << what << " element " << i;
}

} // namespace

TEST(StandardUniformsTest, EveryFrameWritesTheCameraIntoEveryRegisteredProgram)
{
    // Programs of other tests belong to the test context, not the viewer's.
    GpuProgramRegistry::instance().destroyAll();

    Kavren::Test::ScopedWorkingDirectory workDir;
    workDir.write("data/readme.txt", "no description files");
    workDir.write("shaders/camera.vert", cameraVertex);
    workDir.write("shaders/camera.frag", cameraFragment);
    std::unique_ptr<KavrenMainWindow> window = Kavren::Test::showMainWindow();
    GLWidget* viewer = window->viewer();

    // A program belongs to the context that is current when it is created, and the frame is drawn
    // in the viewer's.
    viewer->makeCurrent();
    const auto built = captureOutput([&] {
        GpuProgramRegistry::instance().create("cameraB", "shaders/camera.vert", "shaders/camera.frag", "");
        GpuProgramRegistry::instance().create("cameraA", "shaders/camera.vert", "shaders/camera.frag", "");
    });
    EXPECT_EQ(built.out, "");
    viewer->camera()->setPosition(qglviewer::Vec(1.0, 2.0, 6.0));
    viewer->camera()->lookAt(qglviewer::Vec(0.0, 0.5, 0.0));

    // Grabbing renders at once, so the test need not wait for the event loop to paint.
    const auto frame = captureOutput([&] { viewer->grabFramebuffer(); });
    EXPECT_EQ(frame.out, "") << "no GL error while writing the uniforms";

    viewer->makeCurrent();
    GLdouble modelView[16];
    GLdouble projection[16];
    viewer->camera()->getModelViewMatrix(modelView);
    viewer->camera()->getProjectionMatrix(projection);
    const Matrix4 view = fromDoubles(modelView);
    const Matrix4 proj = fromDoubles(projection);
    // Normals are transformed by the inverse transpose of the view matrix.
    Matrix4 normal = view;
    normal.invert(1e-8f);
    normal.transpose();
    const qglviewer::Vec direction = viewer->camera()->viewDirection();

    for (const char* name : {"cameraA", "cameraB"}) {
        SCOPED_TRACE(name);
        Kavren::GpuProgram* program = GpuProgramRegistry::instance().find(name);
        ASSERT_NE(program, nullptr);
        const GLuint handle = program->getGLSLGpuProgram()->shader()->program();
        expectMatrix(uniformValues(handle, "In_ViewMatrix", 16), view, "view");
        expectMatrix(uniformValues(handle, "In_ProjectionMatrix", 16), proj, "projection");
        // The view matrix acts first on a column vector, so it stands on the right, as in the
        // shader.
        expectMatrix(uniformValues(handle, "In_ViewProjectionMatrix", 16), proj * view, "view projection");
        expectMatrix(uniformValues(handle, "In_NormalMatrix", 16), normal, "normal");
        const std::vector<float> seen = uniformValues(handle, "viewDirection", 3);
        EXPECT_NEAR(seen[0], direction.x, 1e-6);
        EXPECT_NEAR(seen[1], direction.y, 1e-6);
        EXPECT_NEAR(seen[2], direction.z, 1e-6);
        // The frame remembers them as parameters of the program too.
        EXPECT_NE(program->getParameter("In_NormalMatrix"), nullptr);
    }
    // The camera really moved away from its start, so the values are not defaults.
    EXPECT_NE(view[14], -5.0f);
    // The camera looks from y = 2 down to y = 0.5: the direction is (-1, -1.5, -6) normalized,
    // with y about -0.24.
    EXPECT_NE(uniformValues(GpuProgramRegistry::instance().find("cameraA")->getGLSLGpuProgram()->shader()->program(),
                            "viewDirection", 3)[1],
              0.0f);

    // The programs go while their context is still current; the test context is restored last for
    // the tests that follow.
    GpuProgramRegistry::instance().destroyAll();
    viewer->doneCurrent();
    window.reset();
    Kavren::Test::makeContextCurrent();
}
