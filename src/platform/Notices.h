#pragma once

// Notices: what the workbench says when all goes well (the data-folder
// listing, import steps, optional driver features it does without). The
// viewer prints them as it always has; kavren-render keeps them back unless
// asked (--verbose), so its output holds only what a script asked for and
// messages that matter.

#include <ostream>

namespace Kavren {
namespace Platform {

// stream itself while notices are shown, else a stream that drops everything.
std::ostream& notice(std::ostream& stream);
void setNoticesShown(bool shown);
bool noticesShown();

} // namespace Platform
} // namespace Kavren
