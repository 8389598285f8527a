/*
 * Puts a real main window in front of each test and drives it through clicks and menu actions.
 * Setup empties the registries, copies the data, opens the window and loads a scene; choosing a
 * pipeline then finds its graph window among the application's top-level widgets. The registries
 * are shared by the whole process, so windows are closed before they are reset, with the test
 * context current.
 */
#include <GL/glew.h>

#include "support/BundledWindow.h"

#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "graph/QTPipelineGraphWidget.h"
#include "platform/GLContext.h"
#include "render/PassTimings.h"
#include "render/RenderTestSupport.h"
#include "render/ShownTexture.h"
#include "scene/Scene.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QtTest/QTest>
#include <filesystem>
#include <vector>

namespace Kavren {
namespace Test {

namespace {

void closeGraphWindows()
{
    // Deleting a graph window deletes its floating docks, top-level too.
    std::vector<QPointer<QTPipelineGraphWidget>> graphs;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* g = dynamic_cast<QTPipelineGraphWidget*>(w))
            graphs.emplace_back(g);
    // An earlier delete may have taken a later entry with it; its QPointer is then null and
    // deleting it does nothing.
    for (const QPointer<QTPipelineGraphWidget>& g : graphs)
        delete g.data();
}

} // namespace

void BundledWindowFixture::SetUp()
{
    makeContextCurrent();
    resetRegistries();
    PassTimings::instance().clear();
    copyFolder(KAVREN_SOURCE_DIR "/data", dir.path() + "/data");
    window = showMainWindow();
    viewer = window->getViewer();
    QMenuBar* bar = window->menuBar();
    // The click also fills the pipeline submenu that choose() searches.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      bar->actionGeometry(window->getStartMenu()->menuAction()).center());
    captureOutput([&] {
        Platform::ScopedGLContext context;
        SceneFileLoader loader;
        // The path is relative, so it needs the working folder and the copy made above.
        loader.loadScene("data/scenes/knot.xml");
        SceneRegistry::instance().setCurrent(loader.lastScene());
    });
}

void BundledWindowFixture::TearDown()
{
    setShownTexture(std::string());
    closeGraphWindows();
    graph = nullptr;
    window.reset();
    makeContextCurrent();
    resetRegistries();
}

void BundledWindowFixture::choose(const std::string& name)
{
    QAction* entry = nullptr;
    for (QAction* action : window->getPipelineSubmenu()->actions())
        if (action->text().toStdString() == name)
            entry = action;
    ASSERT_NE(entry, nullptr) << name;
    entry->trigger();
    // Cleared first, so a failed search leaves null instead of the previously chosen window. The
    // ASSERTs return from this method only; the calling test runs on.
    graph = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* g = dynamic_cast<QTPipelineGraphWidget*>(w); g && g->getPipelineName() == name && g->isVisible())
            graph = g;
    ASSERT_NE(graph, nullptr) << name;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(graph));
}

QImage BundledWindowFixture::frame() { return viewer->grabFramebuffer(); }

QImage BundledWindowFixture::shownPicture()
{
    viewer->makeCurrent();
    QImage picture(viewer->width(), viewer->height(), QImage::Format_RGBA8888);
    // A QOpenGLWidget draws into a framebuffer of its own, not into framebuffer 0.
    glBindFramebuffer(GL_FRAMEBUFFER, viewer->defaultFramebufferObject());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, picture.width(), picture.height(), GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
    viewer->doneCurrent();
    // GL hands over the bottom row first, QImage starts at the top.
    return picture.mirrored();
}

// The working folder stays, so files written through the earlier window are still there for the
// new one.
void BundledWindowFixture::newMainWindow()
{
    closeGraphWindows();
    graph = nullptr;
    window.reset();
    makeContextCurrent();
    resetRegistries();
    window = showMainWindow();
    viewer = window->getViewer();
    captureOutput([&] {
        QMenuBar* bar = window->menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(window->getStartMenu()->menuAction()).center());
    });
}

void BundledWindowFixture::settle(int milliseconds)
{
    QTest::qWait(milliseconds);
    QApplication::processEvents();
}

} // namespace Test
} // namespace Kavren
