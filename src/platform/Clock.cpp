/*
 * Reads CLOCK_MONOTONIC as a single nanosecond count, so a difference divided by the fixed
 * frequency gives seconds.
 */
#include "platform/Clock.h"

#include <time.h>

namespace Kavren {
namespace Platform {

std::int64_t performanceCounter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::int64_t performanceFrequency() { return 1000000000LL; }

} // namespace Platform
} // namespace Kavren
