#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Kavren {
namespace Platform {

// True for an existing regular file (links followed). Readers open nothing
// else: a folder opens and reads as nothing or as a huge size, and a pipe
// would block the application until something writes to it.
bool isRegularFile(const std::string& path);

// Up to and including the last '/' or '\\', else "./": the folder that paths
// written in a file (includes, materials, animation lists) are relative to.
std::string directoryOf(const std::string& path);

// A file's bytes, mapped read-only: big mesh files are parsed where the
// page cache holds them instead of being copied into fresh memory first.
// An empty file opens with size 0. A file that shrinks while it is mapped
// does not end the process with a bus error: what was past its new end
// reads as zeros, and changed() says so.
class MappedFile {
public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool isOpen() const { return open; }
    const char* data() const { return bytes; }
    std::size_t size() const { return length; }
    // Gives back the memory of the pages wholly inside [begin, begin + count)
    // of the file's bytes; touched again, they are read from the file again.
    // A reader done with part of a big file keeps the process small.
    void release(const char* begin, std::size_t count) const;
    // True once a read found the file shorter than when it was mapped.
    bool changed() const;

private:
    const char* bytes = "";
    std::size_t length = 0;
    bool open = false;
    bool mapped = false;
    void* guarded = nullptr;
    std::unique_ptr<char[]> copy;
};

// Saves a file so that it holds either its old bytes or all of its new
// ones: they go to a temporary file in the same folder, which is flushed to
// the disk, checked and renamed over `path` (through a link, over the file
// it names; a replaced file keeps its permissions). On any failure the
// original is untouched, the temporary file removed, false returned and
// `error` (when given) says why. Every file the workbench writes is saved
// through here.
bool saveFileAtomically(const std::string& path, const std::string& bytes, std::string* error = nullptr);
// For writers that want a path of their own (a library writing files):
// `write` fills the file at the path it is handed and returns true only when
// it knows every byte went out.
using FileWriter = std::function<bool(const std::string& temporaryPath)>;
bool saveFileAtomically(const std::string& path, const FileWriter& write, std::string* error = nullptr);

// What tells one state of a file from another without holding its bytes:
// size, modification time and a hash of the bytes read block by block.
struct FileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds
    std::string hash;
    // The same bytes (a touch alone changes nothing).
    bool sameContents(const FileStamp& other) const
    {
        return exists == other.exists && size == other.size && hash == other.hash;
    }
};
// A regular file's stamp (a missing file, or no regular file, does not
// exist). Given the file's earlier stamp of the same size and time, its hash
// is taken over without reading the file again.
FileStamp fileStamp(const std::string& path, const FileStamp* earlier = nullptr);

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
