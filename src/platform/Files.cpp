#include "platform/Files.h"

#include <cstdint>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kavren {
namespace Platform {

bool isRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

MappedFile::MappedFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        length = static_cast<std::size_t>(info.st_size);
        if (length == 0) {
            open = true;
        } else {
            // Read ahead: the parsers walk the file from start to end.
            void* at = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (at != MAP_FAILED) {
                ::madvise(at, length, MADV_SEQUENTIAL);
                bytes = static_cast<const char*>(at);
                open = mapped = true;
            } else {
                length = 0;
            }
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (mapped)
        ::munmap(const_cast<char*>(bytes), length);
}

void MappedFile::release(const char* begin, std::size_t count) const
{
    if (!mapped || begin < bytes || count > length || begin > bytes + (length - count))
        return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(begin) + count) & ~(page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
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
