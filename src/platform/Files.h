#pragma once

#include <string>

namespace Kavren {
namespace Platform {

// True for an existing regular file (links followed). Readers open nothing
// else: a folder opens and reads as nothing or as a huge size, and a pipe
// would block the application until something writes to it.
bool isRegularFile(const std::string& path);

// The data folder the workbench reads ("./data/" unless the command line
// named another), always ending in '/'.
const std::string& dataFolder();
void setDataFolder(const std::string& folder);
// Description and scene files name their files as "data/..." or
// "./data/...": with another data folder those paths resolve inside it, so
// a copied folder works from anywhere. Other paths are left as they are.
std::string resolveDataPath(const std::string& path);
// The data folder an installation carries: share/kavren/data beside the
// running program's bin/ folder, wherever the installation was put.
std::string installedDataFolder();

} // namespace Platform
} // namespace Kavren
