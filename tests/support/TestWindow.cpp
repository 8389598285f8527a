/*
 * Builds and shows a main window for tests, and gives each fixture test its own window and data
 * folder. The folder is written before the window is constructed, and the viewer pointer is
 * borrowed from the window.
 */
#include "support/TestWindow.h"

#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace Kavren {
namespace Test {

std::unique_ptr<KavrenMainWindow> showMainWindow()
{
    std::unique_ptr<KavrenMainWindow> window;
    bool exposed = false;
    captureOutput([&] {
        window = std::make_unique<KavrenMainWindow>();
        window->show();
        exposed = QTest::qWaitForWindowExposed(window.get());
        processEvents(50);
    });
    // Non-fatal: the test is marked failed but still receives the window.
    if (!exposed)
        ADD_FAILURE() << "the main window was never exposed";
    window->getViewer()->stopAnimation();
    return window;
}

void MainWindowFixture::SetUp()
{
    workDir.write("data/readme.txt", "no description files");
    window = showMainWindow();
    viewer = window->getViewer();
}

void MainWindowFixture::TearDown()
{
    // The test context is made current only after the window is gone.
    window.reset();
    makeContextCurrent();
}

} // namespace Test
} // namespace Kavren
