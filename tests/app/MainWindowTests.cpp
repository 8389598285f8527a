/*
 * Drives a real main window with synthetic mouse and key input and checks its menus, rendered
 * frame, camera motion and exit status. The fixture supplies a shown `window` and its `viewer`;
 * the menus beyond "Start" appear once that entry is clicked, so the menu test goes through
 * clickStart first. Gestures are built from send and drag, and the camera or frame is then read
 * back. Where a drag may leave a frame spinning, the spin is stopped before later checks, because
 * a spinning frame goes on moving by itself.
 */
#include "app/GLWidget.h"

#include "app/KavrenMainWindow.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QGLViewer/manipulatedCameraFrame.h>
#include <QGLViewer/manipulatedFrame.h>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using Kavren::Test::captureOutput;

namespace {

QStringList texts(const QList<QAction*>& actions)
{
    QStringList result;
    for (QAction* action : actions)
        result << action->text();
    return result;
}

void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers modifiers)
{
    // The event carries the point in both widget and screen coordinates, so a handler using either
    // sees the same place. sendEvent delivers at once, so the widget has handled it when this
    // returns.
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

void drag(QWidget* target, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    const QPoint from(500, 380);
    send(target, QEvent::MouseButtonPress, from, button, button, modifiers);
    // The moves end at (620, 440), the point where the button is released, so the release adds no
    // movement. A move has no changed button; the held one appears only in the button state.
    for (int i = 1; i <= 10; ++i)
        send(target, QEvent::MouseMove, from + QPoint(12 * i, 6 * i), Qt::NoButton, button, modifiers);
    send(target, QEvent::MouseButtonRelease, from + QPoint(120, 60), button, Qt::NoButton, modifiers);
}

// A shown main window over an empty data folder, with the viewer initialised.
class MainWindowTest : public Kavren::Test::MainWindowFixture {
protected:
    void clickStart()
    {
        QMenuBar* bar = window->menuBar();
        // The entry's rectangle is asked of the bar, so the click lands on it whatever the font or
        // style.
        const QRect start = bar->actionGeometry(window->getStartMenu()->menuAction());
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, start.center());
    }
};

} // namespace

TEST_F(MainWindowTest, StartsWithOnlyStartAndBuildsTheMenusOnItsFirstClick)
{
    EXPECT_EQ(window->windowTitle(), "Kavren");
    EXPECT_EQ(texts(window->menuBar()->actions()), QStringList{"Start"});

    clickStart();

    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(texts(menus), (QStringList{"Start", "&About", "&File", "&Rendering"}));
    EXPECT_FALSE(menus[0]->isEnabled());
    EXPECT_EQ(texts(menus[1]->menu()->actions()), QStringList{"&read--Me"});
    EXPECT_EQ(texts(menus[2]->menu()->actions()), (QStringList{"&addMesh", "&addScene", "save session", "open session",
                                                               "reopen last session on start", "&quit"}));
    const QList<QAction*> rendering = menus[3]->menu()->actions();
    ASSERT_EQ(
        texts(rendering),
        (QStringList{"&PipelineGraph", "&CameraEdit", "keep tuned values on reload", "Log", "Timings", "show texture",
                     "auto-reload", "save values", "save data folder as", "compare", "compute reference AO",
                     "reference error target", "open another graph window", "pixel history", "camera from file"}));
    // Files change under the workbench only when asked.
    EXPECT_TRUE(rendering[6]->isCheckable());
    EXPECT_FALSE(rendering[6]->isChecked());
    EXPECT_NE(rendering[0]->menu(), nullptr);
    // The described reset on reload stays the default.
    EXPECT_TRUE(rendering[2]->isCheckable());
    EXPECT_FALSE(rendering[2]->isChecked());

    // A second click on the disabled "Start" builds nothing more.
    clickStart();
    EXPECT_EQ(window->menuBar()->actions().size(), 4);
}

TEST_F(MainWindowTest, ViewerIsFixedAt1024By768AndF9ReportsIt)
{
    EXPECT_EQ(viewer->size(), QSize(1024, 768));
    EXPECT_EQ(viewer->sizeHint(), QSize(1024, 768));
    EXPECT_EQ(viewer->minimumSizeHint(), QSize(1024, 768));
    const auto output = captureOutput([&] { QTest::keyClick(viewer, Qt::Key_F9); });
    EXPECT_EQ(output.out, "widget size:1024768\n");
}

TEST_F(MainWindowTest, FirstFramesShowWhiteBackgroundAndTheAxis)
{
    const QImage frame = viewer->grabFramebuffer();
    ASSERT_EQ(frame.size(), QSize(1024, 768));
    EXPECT_EQ(frame.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_EQ(frame.pixelColor(1018, 762), QColor(Qt::white));
    // The x axis runs right from the centre in red, the y axis up in green
    // (lit and smoothed, so only the hue is certain).
    int reddish = 0;
    int greenish = 0;
    // The image centre is (512, 384). Starting eight pixels to its right keeps clear of the y
    // axis, and the margin of 30 over both other channels rejects white and grey.
    for (int x = 520; x < 700; ++x) {
        const QColor c = frame.pixelColor(x, 384);
        if (c.red() > c.green() + 30 && c.red() > c.blue() + 30)
            ++reddish;
    }
    // Image rows count downwards, so rows 250 to 379 lie above the centre.
    for (int y = 250; y < 380; ++y) {
        const QColor c = frame.pixelColor(512, y);
        if (c.green() > c.red() + 30 && c.green() > c.blue() + 30)
            ++greenish;
    }
    EXPECT_GT(reddish, 20);
    EXPECT_GT(greenish, 20);
}

TEST_F(MainWindowTest, ShiftDragLeavesTheCameraAndAltDragMovesTheFrame)
{
    const qglviewer::Vec start = viewer->camera()->position();

    drag(viewer, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(viewer->camera()->position(), start);

    qglviewer::ManipulatedFrame frame;
    viewer->setManipulatedFrame(&frame);
    drag(viewer, Qt::LeftButton, Qt::AltModifier);
    viewer->camera()->frame()->stopSpinning();
    frame.stopSpinning();
    EXPECT_EQ(viewer->camera()->position(), start);
    EXPECT_NE(frame.orientation().angle(), 0.0);
    // The frame is a local, so the viewer has to let go of it before it goes out of scope.
    viewer->setManipulatedFrame(nullptr);

    // The counter-check: the same gesture without a modifier does move the camera, so the
    // equalities above are due to the modifiers.
    drag(viewer, Qt::LeftButton, Qt::NoModifier);
    viewer->camera()->frame()->stopSpinning();
    EXPECT_FALSE(viewer->camera()->position() == start);
}

TEST_F(MainWindowTest, TheCameraSpinsOnOnlyAfterAFlickNotAfterADragThatCameToRest)
{
    const QPoint from(500, 380);
    // Drags sideways in ten moves of `step` pixels, holds still for `restMs`, releases, and tells
    // whether the camera spins. The spin is stopped before returning so that the next call starts
    // from rest.
    auto dragBy = [&](int step, int restMs) {
        send(viewer, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        for (int i = 1; i <= 10; ++i)
            send(viewer, QEvent::MouseMove, from + QPoint(step * i, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        if (restMs > 0)
            QTest::qWait(restMs);
        send(viewer, QEvent::MouseButtonRelease, from + QPoint(step * 10, 0), Qt::LeftButton, Qt::NoButton,
             Qt::NoModifier);
        const bool spinning = viewer->camera()->frame()->isSpinning();
        viewer->camera()->frame()->stopSpinning();
        return spinning;
    };
    // The first and third calls cover the same 120 pixels and differ only in the 200 ms rest; the
    // second covers 10 pixels without a rest.
    EXPECT_FALSE(dragBy(12, 200)) << "a drag held still before the release spins on";
    EXPECT_FALSE(dragBy(1, 0)) << "a slow drag spins on";
    EXPECT_TRUE(dragBy(12, 0)) << "a flick no longer spins";
}

TEST_F(MainWindowTest, SwallowedKeysDoNotReachTheViewerBase)
{
    // F1 would open the base's help window.
    QTest::keyClick(viewer, Qt::Key_F1);
    Kavren::Test::processEvents(20);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) {
            EXPECT_FALSE(w->windowTitle().contains("help", Qt::CaseInsensitive)) << w->windowTitle().toStdString();
        }
    }
}

TEST_F(MainWindowTest, QuitAndCloseEndTheProcessWithStatusZero)
{
    // Each statement runs in a child process, so its exit does not end the test run and the window
    // is still there for the second check. The empty pattern accepts any error output.
    EXPECT_EXIT(window->windowExit(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(window->close(), ::testing::ExitedWithCode(0), "");
}

TEST(MainWindowLifetimeTest, WindowNeverShownIsDestroyedCleanly)
{
    Kavren::Test::ScopedWorkingDirectory workDir;
    {
        // The inner scope destroys the window while the temporary working directory still exists.
        KavrenMainWindow window;
        EXPECT_EQ(window.getViewer()->getLoader(), nullptr);
    }
    Kavren::Test::makeContextCurrent();
}
