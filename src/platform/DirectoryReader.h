#pragma once

#include <string>

namespace Kavren {
namespace Platform {

// Minimal directory enumeration in the shape the data-folder loader expects:
// open, read entries one by one in the system's order, close.
struct DirectoryEntry {
    enum class Kind { Directory, Device, RegularFile };
    static constexpr int maxNameLength = 260;

    char name[maxNameLength + 1] = {};
    int nameLength = 0;
    Kind kind = Kind::RegularFile;
};

class DirectoryReader {
public:
    DirectoryReader() = default;
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // On failure errno describes why.
    bool open(const std::string& path);
    bool next(DirectoryEntry& entry);
    void close();

private:
    void* handle = nullptr;
    std::string path;
};

} // namespace Platform
} // namespace Kavren
