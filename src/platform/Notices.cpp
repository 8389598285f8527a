#include "platform/Notices.h"

#include <atomic>

namespace Kavren {
namespace Platform {

namespace {

std::atomic<bool> shown{true};

// No buffer: every write fails quietly, and formatting stops at once.
std::ostream& dropped()
{
    static std::ostream stream(nullptr);
    return stream;
}

} // namespace

std::ostream& notice(std::ostream& stream) { return shown ? stream : dropped(); }

void setNoticesShown(bool value) { shown = value; }

bool noticesShown() { return shown; }

} // namespace Platform
} // namespace Kavren
