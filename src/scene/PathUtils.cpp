/*
 * Plain string work on paths and text: nothing here opens a file, and toLowerCase alone changes
 * its argument, while the others return new strings.
 */
#include "scene/PathUtils.h"

namespace Kavren {

std::string fileNameOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    // "a/b.ply" gives "b.ply"; a path ending in a separator gives an empty string.
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string extensionOf(const std::string& path) { return path.size() < 3 ? path : path.substr(path.size() - 3); }

std::string& toLowerCase(std::string& text)
{
    // What tolower does in the C locale, whatever locale Qt has set.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks must stop here, since substr throws when its start is npos.
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace Kavren

namespace Kavren {

std::string withForwardSlashes(const std::string& path)
{
    std::string result = path;
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

} // namespace Kavren
