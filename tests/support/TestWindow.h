#pragma once

#include <memory>

class KavrenMainWindow;

namespace Kavren {
namespace Test {

// A main window over what ./data/ holds at the call, shown and exposed, with
// its viewer initialised (the start-up output is captured and dropped) and
// its animation timer stopped, so that each test decides when frames are
// drawn. A window that never gets exposed fails the test.
std::unique_ptr<KavrenMainWindow> showMainWindow();

} // namespace Test
} // namespace Kavren
