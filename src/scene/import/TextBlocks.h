#pragma once

// Mesh text cut into pieces of whole lines, so that workers can read them
// apart (scene/import/ObjReader, scene/import/OffReader).

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace Kavren {
namespace Import {

// Each piece ends after a line break (the last may end without one), so the
// lines of the pieces are the lines std::getline gives for the whole text.
inline std::vector<std::string_view> blocksOf(std::string_view text, std::size_t blockBytes)
{
    std::vector<std::string_view> blocks;
    blockBytes = std::max<std::size_t>(blockBytes, 1);
    while (!text.empty()) {
        std::size_t end = std::min(blockBytes, text.size());
        if (end < text.size()) {
            const std::size_t lineEnd = text.find('\n', end - 1);
            end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
        }
        blocks.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return blocks;
}

} // namespace Import
} // namespace Kavren
