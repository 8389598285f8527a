#include "platform/DirectoryReader.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace Kavren {
namespace Platform {

DirectoryReader::~DirectoryReader() { close(); }

bool DirectoryReader::open(const std::string& directory)
{
    close();
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return false;
    handle = dir;
    path = directory;
    return true;
}

bool DirectoryReader::next(DirectoryEntry& entry)
{
    if (!handle)
        return false;
    const dirent* d = ::readdir(static_cast<DIR*>(handle));
    if (!d)
        return false;

    const size_t length = std::min<size_t>(std::strlen(d->d_name), DirectoryEntry::maxNameLength);
    std::memcpy(entry.name, d->d_name, length);
    entry.name[length] = '\0';
    entry.nameLength = static_cast<int>(length);

    // Follow symbolic links: a linked description file is still a file.
    // Anything that is neither a directory nor a regular file (devices,
    // pipes, sockets, dangling links) is reported as a device.
    struct stat info;
    const std::string full = path + (path.empty() || path.back() == '/' ? "" : "/") + d->d_name;
    if (::stat(full.c_str(), &info) != 0)
        entry.kind = DirectoryEntry::Kind::Device;
    else if (S_ISDIR(info.st_mode))
        entry.kind = DirectoryEntry::Kind::Directory;
    else if (S_ISREG(info.st_mode))
        entry.kind = DirectoryEntry::Kind::RegularFile;
    else
        entry.kind = DirectoryEntry::Kind::Device;
    return true;
}

void DirectoryReader::close()
{
    if (handle)
        ::closedir(static_cast<DIR*>(handle));
    handle = nullptr;
}

} // namespace Platform
} // namespace Kavren
