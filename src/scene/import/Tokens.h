#pragma once

// Words and numbers of mesh text formats, read the same whatever locale Qt
// has set for the C library.

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace Kavren {
namespace Import {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The words of one line, [begin, end) each.
struct Words {
    const char* at;
    const char* end;
    bool next(const char*& begin, const char*& stop)
    {
        while (at < end && isBlank(*at))
            ++at;
        if (at == end)
            return false;
        begin = at;
        while (at < end && !isBlank(*at))
            ++at;
        stop = at;
        return true;
    }
};

inline bool wholeInteger(const char* begin, const char* end, long long& value)
{
    char* stop = nullptr;
    errno = 0;
    value = std::strtoll(begin, &stop, 10);
    return stop == end && errno == 0;
}

// Numbers always use '.'.
inline bool wholeNumber(const char* begin, const char* end, float& value)
{
    if (begin < end && *begin == '+')
        ++begin;
    const std::from_chars_result read = std::from_chars(begin, end, value);
    return read.ptr == end && read.ec == std::errc();
}

} // namespace Import
} // namespace Kavren
