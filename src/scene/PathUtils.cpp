#include "scene/PathUtils.h"

namespace Kavren {

std::string fileNameOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string extensionOf(const std::string& path)
{
    return path.size() < 3 ? path : path.substr(path.size() - 3);
}

std::string& toLowerCase(std::string& text)
{
    // What tolower does in the C locale, whatever locale Qt has set.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace Kavren
