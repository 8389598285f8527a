#include "platform/Random.h"

#include <cstdint>

namespace Kavren {
namespace Platform {

namespace {
// Linear congruential generator with the widely used 214013 / 2531011
// constants, taking bits 16..30 of the state; unseeded it starts from 1.
std::uint32_t state = 1;
} // namespace

void seedRandom(unsigned seed) { state = seed; }

int random15()
{
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7fffu);
}

} // namespace Platform
} // namespace Kavren
