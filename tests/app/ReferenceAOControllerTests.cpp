#include <GL/glew.h>

#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"
#include "app/ReferenceAOController.h"
#include "app/Registries.h"
#include "gpu/Texture.h"
#include "platform/GLContext.h"
#include "render/Pipeline.h"
#include "scene/Scene.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QGLViewer/camera.h>
#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <filesystem>

using Kavren::Test::captureOutput;

namespace {

// A square facing the camera (it starts at (0, 0, 5) looking down -z).

const char* const showReference = "AO only: ray-traced reference";

// The bundled data folder, a plane scene and a pipeline whose reference
// traces far more rays than a test waits for.
class ReferenceAOControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy(KAVREN_SOURCE_DIR "/data", workDir.path() + "/data",
                              std::filesystem::copy_options::recursive);
        workDir.write("data/meshes/plane.xml", Kavren::Test::squareMeshXml("planeStone"));
        workDir.write("data/heavy.xml", R"(<Kavren><compositor name="heavy reference">
  <pass passtype="drawscene" name="gbuffer"/><pass passtype="drawquad" name="referenceView"/>
  <output texture="finalImage"/>
  <reference position="gbufferPosition" normal="gbufferNormal" rays="1000000"/>
</compositor></Kavren>)");
        window = Kavren::Test::showMainWindow();
        viewer = window->viewer();
        {
            // The mesh's GL buffers are created in whichever context is current, so the load has
            // to happen inside this scope.
            Kavren::Platform::ScopedGLContext context;
            Kavren::SceneFileLoader loader;
            captureOutput([&] { loader.loadMesh("data/meshes/plane.xml"); });
            Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
        }
        controller = viewer->referenceAO();
    }
    void TearDown() override
    {
        {
            // The plane's buffers belong to this window's context: release
            // them while it lives, so the next window's buffers, which may
            // get the same names, are not deleted with them.
            Kavren::Platform::ScopedGLContext context;
            // Creating a scene under the same name replaces the loaded one, and that is what lets
            // go of the plane's buffers.
            Kavren::SceneRegistry::instance().create("data/meshes/plane.xml");
            Kavren::SceneRegistry::instance().setCurrent(nullptr);
        }
        // The window's context dies with it, so the shared test context is made current last, for
        // whatever test runs next.
        window.reset();
        Kavren::PipelineRegistry::instance().setCurrent(nullptr);
        Kavren::Test::makeContextCurrent();
    }

    void showPipeline(const std::string& name)
    {
        Kavren::PipelineRegistry::instance().setCurrent(Kavren::PipelineRegistry::instance().find(name));
        ASSERT_NE(Kavren::PipelineRegistry::instance().current(), nullptr) << name;
        // A grab draws the frame whatever the window system does meanwhile;
        // a repaint right after the window appeared is sometimes dropped,
        // which would leave the G-buffer the rays start from empty.
        viewer->grabFramebuffer();
    }

    // Presses R in the viewer and lets the event loop run until the
    // computation stops; what was printed meanwhile.
    std::string pressRAndWait(const std::function<void()>& meanwhile = {})
    {
        return captureOutput([&] {
                   QTest::keyClick(viewer, Qt::Key_R);
                   if (meanwhile)
                       meanwhile();
                   // At most 600 waits of 50 ms, about 30 s. Running out of time is not reported
                   // here, so callers check the computation's state themselves.
                   for (int i = 0; i < 600 && controller->isRunning(); ++i)
                       QTest::qWait(50);
                   // The last poll uploads the final batch and reports.
                   QTest::qWait(250);
               })
            .out;
    }

    std::vector<float> texels(const std::string& name)
    {
        Kavren::Platform::ScopedGLContext context;
        Kavren::Texture* texture = Kavren::TextureRegistry::instance().find(name);
        if (!texture)
            return {};
        std::vector<float> out(std::size_t(4) * texture->width() * texture->height());
        texture->readBack(out.data());
        return out;
    }

    QRgb centre()
    {
        viewer->repaint();
        return viewer->grabFramebuffer().pixel(viewer->width() / 2, viewer->height() / 2);
    }

    // The window owns the viewer, and the controller is obtained from the viewer, so both raw
    // pointers are stale once TearDown has reset the window.
    Kavren::Test::ScopedWorkingDirectory workDir;
    std::unique_ptr<KavrenMainWindow> window;
    GLWidget* viewer = nullptr;
    Kavren::ReferenceAOController* controller = nullptr;
};

} // namespace

// The reference of a plane alone is open everywhere: the texture holds 1 on
// every pixel the G-buffer marks, (1, 1, 1, 0) elsewhere, and the pipeline
// that shows it turns from the background colour to white.
TEST_F(ReferenceAOControllerTest, RTracesThePlaneIntoReferenceAOAndThePipelineShowsIt)
{
    showPipeline(showReference);
    // Recorded first, because white at the end proves nothing unless the centre had another colour
    // before the run.
    const QRgb before = centre();
    EXPECT_NE(before, qRgb(255, 255, 255));

    const std::string out = pressRAndWait();
    // The 2 triangles are the two faces of planeMesh. The 256 rays and the 0.12 are not set in
    // this test, so changing them in the bundled data or the defaults changes this text.
    EXPECT_NE(out.find("reference AO: 256 rays per pixel within 0.12 over 2 triangles"), std::string::npos) << out;
    EXPECT_NE(out.find("reference AO: done in"), std::string::npos) << out;
    EXPECT_EQ(controller->computation().state(), Kavren::ReferenceAO::State::Finished);

    const std::vector<float> position = texels("gbufferPosition");
    const std::vector<float> reference = texels(Kavren::ReferenceAOController::textureName);
    // Both sizes are asserted before the loop, which indexes the two vectors with the same offset.
    ASSERT_EQ(reference.size(), std::size_t(800 * 600 * 4));
    ASSERT_EQ(position.size(), reference.size());
    std::size_t geometry = 0;
    for (std::size_t i = 0; i < reference.size() / 4; ++i) {
        // A positive fourth component of the position marks a pixel where geometry was drawn; the
        // reference must carry that same value in its own fourth component.
        const bool surface = position[4 * i + 3] > 0.0f;
        geometry += surface;
        ASSERT_EQ(reference[4 * i], 1.0f) << "pixel " << i;
        ASSERT_EQ(reference[4 * i + 3], surface ? position[4 * i + 3] : 0.0f) << "pixel " << i;
    }
    // Without this, an empty G-buffer would pass the loop, since every pixel would count as
    // background.
    EXPECT_GT(geometry, 10000u);
    EXPECT_EQ(centre(), qRgb(255, 255, 255));

    // The same view again comes from the cache, at once.
    const std::string again = captureOutput([&] { QTest::keyClick(viewer, Qt::Key_R); }).out;
    EXPECT_NE(again.find("reference AO: 256 rays per pixel, from the cache"), std::string::npos) << again;
    EXPECT_FALSE(controller->isRunning());
}

// The plane with a low wall standing on it along x = 0, seen edge-on: the
// open plane's pixels need no rays, those beside the wall need all of them.
std::string planeWithWallXml()
{
    const float corners[8][6] = {{-1, -1, 0, 0, 0, 1}, {1, -1, 0, 0, 0, 1},  {1, 1, 0, 0, 0, 1},
                                 {-1, 1, 0, 0, 0, 1},  {0, -1, 0, 1, 0, 0},  {0, 1, 0, 1, 0, 0},
                                 {0, 1, 0.5, 1, 0, 0}, {0, -1, 0.5, 1, 0, 0}};
    std::string positions, normals;
    for (const auto& c : corners) {
        const QString p =
            QString("<vertex><position x=\"%1\" y=\"%2\" z=\"%3\"/></vertex>").arg(c[0]).arg(c[1]).arg(c[2]);
        const QString n =
            QString("<vertex><normal x=\"%1\" y=\"%2\" z=\"%3\"/></vertex>").arg(c[3]).arg(c[4]).arg(c[5]);
        positions += p.toStdString();
        normals += n.toStdString();
    }
    return R"(<mesh><submeshes><submesh material="planeStone"><faces count="4">)"
           R"(<face v1="0" v2="1" v3="2"/><face v1="0" v2="2" v3="3"/>)"
           R"(<face v1="4" v2="5" v3="6"/><face v1="4" v2="6" v3="7"/></faces><geometry vertexcount="8">)"
           R"(<vertexbuffer positions="true">)" +
           positions + R"(</vertexbuffer><vertexbuffer normals="true">)" + normals +
           "</vertexbuffer></geometry></submesh></submeshes></mesh>\n";
}

TEST_F(ReferenceAOControllerTest, MovingTheCameraCancelsTheComputation)
{
    workDir.write("data/meshes/wall.xml", planeWithWallXml());
    {
        Kavren::Platform::ScopedGLContext context;
        Kavren::SceneFileLoader loader;
        captureOutput([&] { loader.loadMesh("data/meshes/wall.xml"); });
        Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
    }
    showPipeline("heavy reference");
    const std::string out = pressRAndWait([&] {
        QTest::qWait(300);
        viewer->camera()->setPosition(qglviewer::Vec(0.0, 0.5, 5.0));
    });
    EXPECT_EQ(controller->computation().state(), Kavren::ReferenceAO::State::Cancelled);
    EXPECT_NE(out.find("reference AO: cancelled after "), std::string::npos) << out;
    EXPECT_LT(controller->computation().raysDone(), 1000000);
    // Its buffers belong to this window's context, as the plane's do.
    Kavren::Platform::ScopedGLContext context;
    Kavren::SceneRegistry::instance().create("data/meshes/wall.xml");
}

TEST_F(ReferenceAOControllerTest, APipelineWithoutAReferenceElementSaysSoAndTracesNothing)
{
    showPipeline("Debug: normals");
    // A default-constructed source replaces whatever the pipeline's file declared, which sets up
    // the refusal case.
    Kavren::PipelineRegistry::instance().current()->setReferenceSource(Kavren::ReferenceSource());
    const std::string out = captureOutput([&] { QTest::keyClick(viewer, Qt::Key_R); }).out;
    // Compared as a whole, so any further output, such as a start message, would fail the test.
    EXPECT_EQ(out, "reference AO: the current pipeline names no G-buffer (a reference element in its compositor)\n");
    EXPECT_FALSE(controller->isRunning());
}

// The menu's error target: the open plane's error is 0 after the first
// batch, so the rays stop there; the error texture and the status bar say so.
TEST_F(ReferenceAOControllerTest, AnErrorTargetFromTheMenuStopsTheRaysOnceReached)
{
    QMenuBar* bar = window->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      bar->actionGeometry(window->startMenu()->menuAction()).center());
    QAction* choice = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == "RMS error 0.004")
            choice = action;
    ASSERT_NE(choice, nullptr);
    choice->trigger();
    EXPECT_EQ(controller->targetError(), 0.004);

    showPipeline(showReference);
    const std::string out = pressRAndWait();
    EXPECT_NE(out.find("at most, until the RMS error is 0.004 or less"), std::string::npos) << out;
    EXPECT_EQ(controller->computation().state(), Kavren::ReferenceAO::State::Finished);
    EXPECT_EQ(controller->computation().raysDone(), 8);
    EXPECT_EQ(controller->status().toStdString(), "reference AO: 8 rays per pixel, RMS error 0");
    EXPECT_EQ(window->statusBar()->currentMessage(), controller->status());

    const std::vector<float> position = texels("gbufferPosition");
    const std::vector<float> error = texels(Kavren::ReferenceAOController::errorTextureName);
    ASSERT_EQ(error.size(), position.size());
    for (std::size_t i = 0; i < error.size() / 4; ++i) {
        ASSERT_EQ(error[4 * i], 0.0f) << "pixel " << i;
        ASSERT_EQ(error[4 * i + 3], position[4 * i + 3] > 0.0f ? position[4 * i + 3] : 0.0f) << "pixel " << i;
    }
}
