#pragma once

#include <string>

namespace Kavren {
namespace Platform {

// True for an existing regular file (links followed). Readers open nothing
// else: a folder opens and reads as nothing or as a huge size, and a pipe
// would block the application until something writes to it.
bool isRegularFile(const std::string& path);

} // namespace Platform
} // namespace Kavren
