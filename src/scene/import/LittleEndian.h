#pragma once

// Values as binary mesh files store them (least significant byte first),
// read the same on any machine and from any alignment.

#include <cstdint>
#include <cstring>

namespace Kavren {

inline std::uint32_t littleEndian32(const unsigned char* b)
{
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}

inline float littleEndianFloat(const unsigned char* b)
{
    const std::uint32_t bits = littleEndian32(b);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace Kavren
