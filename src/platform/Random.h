#pragma once

namespace Kavren {
namespace Platform {

// The one process-wide pseudo-random source: integers 0 ... 32767.
// Seeding with the same value replays the same sequence on every platform.
constexpr int randomMax = 32767;
void seedRandom(unsigned seed);
int random15();

} // namespace Platform
} // namespace Kavren
