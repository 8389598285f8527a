#pragma once

// Path helpers the loaders share, on 8-bit strings. Kinds of files are told
// apart by the last three characters of the path, lower-cased.

#include <string>

namespace Kavren {

// Everything after the last '/' or '\\', or the whole path.
std::string fileNameOf(const std::string& path);
// The last three characters (not the text after the dot: "a.anim" gives
// "nim"); a shorter path is returned whole.
std::string extensionOf(const std::string& path);
// Lower-cases in place (C locale) and returns the string.
std::string& toLowerCase(std::string& text);
// The text without spaces, tabs, carriage returns and line feeds at either end.
std::string trimmed(const std::string& text);
// A path as written on Windows ('\\' between folders, as in material files
// of other tools) with the separator this system opens files with.
std::string withForwardSlashes(const std::string& path);

} // namespace Kavren
