#pragma once

#include "support/TestFiles.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class GLWidget;
class KavrenMainWindow;

namespace Kavren {

class QTPipelineGraphWidget;

namespace Test {

// A copy of the bundled data folder in a working folder of the test's own,
// the main window over it with its menus built (by a click on "Start") and
// the knot scene current.
class BundledWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Chooses the pipeline as its menu entry does; graph is the window it
    // opened or raised.
    void choose(const std::string& name);
    // A freshly drawn frame.
    QImage frame();
    // What the viewer shows now, as its last paint left it (nothing drawn).
    QImage shownPicture();
    // Lets queued repaints and timers run.
    void settle(int milliseconds = 30);
    // A new process as far as the workbench knows: the graph windows and the
    // main window closed, empty registries, a new main window after its
    // "Start" (no scene loaded).
    void newMainWindow();

    ScopedWorkingDirectory dir;
    std::unique_ptr<KavrenMainWindow> window;
    GLWidget* viewer = nullptr;
    QTPipelineGraphWidget* graph = nullptr;
};

} // namespace Test
} // namespace Kavren
