#pragma once

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <memory>

class GLWidget;
class KavrenMainWindow;

namespace Kavren {
namespace Test {

// A main window over what ./data/ holds at the call, shown and exposed, with
// its viewer initialised (the start-up output is captured and dropped) and
// its animation timer stopped, so that each test decides when frames are
// drawn. A window that never gets exposed fails the test.
std::unique_ptr<KavrenMainWindow> showMainWindow();

// A shown main window over a data folder without description files, in a
// working folder of the test's own.
class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ScopedWorkingDirectory workDir;
    std::unique_ptr<KavrenMainWindow> window;
    GLWidget* viewer = nullptr;
};

} // namespace Test
} // namespace Kavren
