/*
 * Answers path questions and holds one process-wide data folder string. setDataFolder replaces
 * that string and resolveDataPath reads it on each call, so a path resolved before a change still
 * points into the old folder. installedDataFolder works out a candidate folder without setting it.
 */
#include "platform/Files.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Kavren {
namespace Platform {

bool isRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {
const char* const defaultDataFolder = "./data/";

std::string& folderSetting()
{
    static std::string folder = defaultDataFolder;
    return folder;
}
} // namespace

const std::string& dataFolder() { return folderSetting(); }

void setDataFolder(const std::string& folder)
{
    std::string f = folder.empty() ? std::string(defaultDataFolder) : folder;
    if (f.back() != '/')
        f += '/';
    folderSetting() = f;
}

std::string resolveDataPath(const std::string& path)
{
    const std::string& folder = folderSetting();
    if (folder == defaultDataFolder)
        return path;
    // With the folder "/opt/d/", both "data/a.xml" and "./data/a.xml" become "/opt/d/a.xml";
    // "/data/a.xml" matches neither prefix.
    for (const char* prefix : {"./data/", "data/"}) {
        const std::size_t n = std::char_traits<char>::length(prefix);
        if (path.compare(0, n, prefix) == 0)
            return folder + path.substr(n);
    }
    return path;
}

std::string installedDataFolder()
{
    char buffer[4096];
    // readlink writes no terminating null, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    std::string program(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = program.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return program.substr(0, slash) + "/../share/kavren/data";
}

} // namespace Platform
} // namespace Kavren
