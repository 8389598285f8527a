#pragma once

// One line that tells whether two programs imported a mesh into the same
// arrays: the per-corner positions, texture coordinates, index lists and
// their colours to the bit, and the normals as a weighted sum. The normals
// are sums of the face normals around a corner, and the order in which
// they are added (the half-edge mesh's circulator, or ascending face
// number) moves their last bits; the sum, printed to six digits, does not
// move with that, and does with any corner whose normal is another.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Bench {

struct DigestGroup {
    const unsigned* indices = nullptr;
    std::size_t count = 0;
    // The diffuse colour of the group's material, in bytes.
    unsigned char colour[3] = {0, 0, 0};
};

// "CHECK <corners> <groups> <hash of the exact parts> <normal sum>".
inline std::string importDigest(const float* positions, const float* normals, const float* texCoords,
                                std::size_t corners, std::vector<DigestGroup> groups)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&](std::uint32_t word) {
        hash ^= word;
        hash *= 0x100000001b3ull;
    };
    auto mixFloat = [&](float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        mix(bits);
    };
    double normalSum = 0.0;
    for (std::size_t k = 0; k < corners; ++k) {
        for (int c = 0; c < 3; ++c)
            mixFloat(positions[3 * k + c]);
        for (int c = 0; c < 2; ++c)
            mixFloat(texCoords[2 * k + c]);
        const double weight = 1.0 + static_cast<double>(k % 7919) / 7919.0;
        normalSum += weight * (normals[3 * k] + 2.0 * normals[3 * k + 1] + 3.0 * normals[3 * k + 2]);
    }
    // Groups in the order of their first corner: the workbench keeps them
    // by material name.
    std::sort(groups.begin(), groups.end(), [](const DigestGroup& a, const DigestGroup& b) {
        const unsigned first = a.count ? a.indices[0] : ~0u;
        const unsigned second = b.count ? b.indices[0] : ~0u;
        return first < second;
    });
    for (const DigestGroup& group : groups) {
        mix(static_cast<std::uint32_t>(group.count));
        mix(std::uint32_t(group.colour[0]) << 16 | std::uint32_t(group.colour[1]) << 8 | group.colour[2]);
        for (std::size_t i = 0; i < group.count; ++i)
            mix(group.indices[i]);
    }
    char line[160];
    std::snprintf(line, sizeof line, "CHECK %zu %zu %016llx %.6e", corners, groups.size(),
                  static_cast<unsigned long long>(hash), normalSum);
    return line;
}

} // namespace Bench
