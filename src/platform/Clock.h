#pragma once

#include <cstdint>

namespace Kavren {
namespace Platform {

// High-resolution monotonic counter and its ticks per second.
std::int64_t performanceCounter();
std::int64_t performanceFrequency();

} // namespace Platform
} // namespace Kavren
