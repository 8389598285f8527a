/*
 * Gives the program its file access: mapped reading, saving by replacement, content stamps and the
 * lookup of the data folder. A mapped file registers its address range in a fixed table that the
 * bus error handler searches, so constructor, handler and destructor must agree on the order in
 * which a slot is filled and cleared. Both save functions write a temporary file beside the target
 * and hand it to one commit step, which flushes it and renames it over the target. The data folder
 * is one process-wide setting, which path resolution consults on every call.
 */
#include "platform/Files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <QCryptographicHash>
#include <QFile>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kavren {
namespace Platform {

bool isRegularFile(const std::string& path)
{
    // stat follows links, so a link to a regular file counts; a path that cannot be examined gives
    // false.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string directoryOf(const std::string& path)
{
    // Accepts both kinds of slash and keeps the last one: "a/b.txt" gives "a/", and "b.txt" gives
    // "./", so a file name can be appended directly.
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

namespace {

// Mapped files being read. A file that shrinks while it is mapped (another
// program truncating or rewriting it) makes every read past its new end a
// bus error, which would end the process; the handler below finds the
// mapping the address belongs to and puts zero pages in place of the rest
// of it, so the read goes on and the reader can learn (changed()) that what
// it read is not the file.
struct GuardedRange {
    // A nonzero begin marks the slot as taken. While end is zero no address falls inside the
    // range, so a half-filled slot does not match.
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> changed{false};
};
constexpr int guardedSlots = 64;
GuardedRange guardedRanges[guardedSlots];
// Replaced by the system's value before the first range is registered.
std::uintptr_t pageBytes = 4096;
struct sigaction previousBusAction;

// Runs inside a signal handler, so it works on a fixed array of atomics, without locks or
// allocation. Returning after the repair makes the processor repeat the read that failed.
void onBusError(int signal, siginfo_t* info, void* context)
{
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedRange& range : guardedRanges) {
        const std::uintptr_t begin = range.begin.load();
        const std::uintptr_t end = range.end.load();
        if (begin == 0 || address < begin || address >= end)
            continue;
        // Only the failing page and those after it are replaced; earlier pages keep the file's
        // bytes. With 4096-byte pages, a fault at offset 5000 of a 12000-byte mapping replaces
        // offsets 4096 to 12288.
        const std::uintptr_t page = address & ~(pageBytes - 1);
        if (::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                   0) == MAP_FAILED)
            break;
        range.changed.store(true);
        return;
    }
    // Not a mapping of ours: whoever handled bus errors before us does.
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        // SA_SIGINFO tells which of the two handler signatures the earlier handler has.
        previousBusAction.sa_sigaction(signal, info, context);
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);
        ::raise(SIGBUS);
    }
}

// Claims a free slot for a mapping and returns it, or null when all are taken; the caller then has
// to do without the mapping.
GuardedRange* guard(const char* bytes, std::size_t length)
{
    static std::once_flag installed;
    // Installed once, on the first mapping, so that previousBusAction keeps the handler found then
    // and does not become this one.
    std::call_once(installed, [] {
        pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(bytes);
    // The kernel maps whole pages, so the end is rounded up: 5000 bytes with 4096-byte pages guard
    // 8192.
    const std::uintptr_t end = (begin + length + pageBytes - 1) & ~(pageBytes - 1);
    for (GuardedRange& range : guardedRanges) {
        std::uintptr_t free = 0;
        // The exchange lets one thread win the slot. end is stored last because it makes the range
        // visible to the handler, and by then the changed flag of the previous user has been
        // cleared.
        if (range.begin.compare_exchange_strong(free, begin)) {
            range.changed.store(false);
            range.end.store(end);
            return &range;
        }
    }
    return nullptr;
}

void unguard(GuardedRange* range)
{
    // end is cleared before begin frees the slot; in the other order, a thread claiming it in
    // between could have its new end wiped out.
    range->end.store(0);
    range->begin.store(0);
}

} // namespace

MappedFile::MappedFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        length = static_cast<std::size_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file counts as open without a mapping.
        if (length == 0) {
            open = true;
        } else {
            // Read ahead: the parsers walk the file from start to end.
            void* at = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (at != MAP_FAILED) {
                bytes = static_cast<const char*>(at);
                guarded = guard(bytes, length);
                if (guarded) {
                    ::madvise(at, length, MADV_SEQUENTIAL);
                    open = mapped = true;
                } else {
                    // More files mapped at once than can be guarded: this
                    // one is read into memory instead.
                    ::munmap(at, length);
                    copy.reset(new char[length]);
                    std::size_t got = 0;
                    // pread may return less than asked, so the loop continues from the offset
                    // reached. Afterwards length is what was really read, which keeps the unfilled
                    // tail of the buffer out of view.
                    while (got < length) {
                        const ssize_t n = ::pread(fd, copy.get() + got, length - got, static_cast<off_t>(got));
                        if (n <= 0)
                            break;
                        got += static_cast<std::size_t>(n);
                    }
                    length = got;
                    bytes = copy.get();
                    open = true;
                }
            } else {
                length = 0;
            }
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (mapped) {
        // The slot is given up before the memory: once unmapped, the addresses may be reused, and
        // a fault there must not be taken for one in this file.
        unguard(static_cast<GuardedRange*>(guarded));
        ::munmap(const_cast<char*>(bytes), length);
    }
}

// A file read into memory has no guard and reports false.
bool MappedFile::changed() const { return guarded && static_cast<const GuardedRange*>(guarded)->changed.load(); }

// Gives pages back to the system while the mapping stays usable; a later read brings them in
// again. Ranges outside the file, and files held as a copy, are ignored.
void MappedFile::release(const char* begin, std::size_t count) const
{
    // count is compared with length first, so that length - count cannot wrap around.
    if (!mapped || begin < bytes || count > length || begin > bytes + (length - count))
        return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inwards, because a page shared with neighbouring bytes must stay. With 4096-byte
    // pages, offset 1000 and count 10000 give 4096 to 8192, a single page; a range holding no
    // whole page does nothing.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(begin) + count) & ~(page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

namespace {

std::string failure(const std::string& path, int code) { return "could not save " + path + ": " + std::strerror(code); }

// A link is kept: the save replaces the file it names.
std::string saveTarget(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_symlink(path, error))
        return path;
    // The weak form also resolves a link whose target does not exist yet, so the save creates that
    // target.
    const fs::path target = fs::weakly_canonical(path, error);
    return error ? path : target.string();
}

// The replaced file's permissions, or what a new file would get.
mode_t modeFor(const std::string& target)
{
    struct stat info;
    if (::stat(target.c_str(), &info) == 0)
        return info.st_mode & 07777;
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives a
    // new file mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// An open temporary file beside `target`; its name ends in "tmp", so no
// loader takes it for a description file while it exists.
int makeTemporary(const std::string& target, std::string& temporary)
{
    const std::size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // "maps/a.txt" becomes "maps/.a.txt.XXXXXX.tmp". It lies in the target's folder because rename
    // cannot cross file systems.
    std::string pattern = folder + "." + name + ".XXXXXX.tmp";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // Fills in the X characters within the buffer, hence the writable copy; 4 is the length of the
    // ".tmp" after them.
    const int fd = ::mkostemps(buffer.data(), 4, O_CLOEXEC);
    if (fd >= 0)
        temporary = buffer.data();
    return fd;
}

bool writeAllBytes(int fd, const char* data, std::size_t size)
{
    // write may take part of the data or be interrupted by a signal; both continue from where it
    // stopped. A result of zero leaves errno unset, so one is supplied for the caller's message.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Flushes the temporary file, checks it and puts it in the target's place.
bool commit(int fd, const std::string& temporary, const std::string& target, mode_t mode,
            const std::size_t* expectedSize, std::string& message)
{
    struct stat info;
    // The data is flushed before the rename, so that a crash does not leave the target's name on
    // unwritten contents. The chain stops at the first failure, whose errno becomes the message.
    bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // The size is checked when the caller knows it; a save through a writer passes null.
    if (ok && expectedSize && static_cast<std::size_t>(info.st_size) != *expectedSize) {
        errno = EIO;
        ok = false;
    }
    // Taken before close, which may overwrite errno.
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        code = errno;
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        code = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        message = failure(target, code);
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    const std::size_t slash = target.find_last_of('/');
    // The new file is already in place here, so trouble flushing the folder does not turn the save
    // into a failure.
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool report(bool ok, const std::string& message, std::string* error)
{
    if (!ok && error)
        *error = message;
    return ok;
}

} // namespace

bool saveFileAtomically(const std::string& path, const std::string& bytes, std::string* error)
{
    const std::string target = saveTarget(path);
    std::string temporary;
    const int fd = makeTemporary(target, temporary);
    if (fd < 0)
        return report(false, failure(target, errno), error);
    if (!writeAllBytes(fd, bytes.data(), bytes.size())) {
        // Kept before the cleanup calls, which may change errno.
        const int code = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return report(false, failure(target, code), error);
    }
    std::string message;
    const std::size_t size = bytes.size();
    return report(commit(fd, temporary, target, modeFor(target), &size, message), message, error);
}

// For writers that need a path instead of bytes. The temporary file is created first to reserve
// its name, then closed so that the writer can open it itself.
bool saveFileAtomically(const std::string& path, const FileWriter& write, std::string* error)
{
    const std::string target = saveTarget(path);
    std::string temporary;
    int fd = makeTemporary(target, temporary);
    if (fd < 0)
        return report(false, failure(target, errno), error);
    ::close(fd);
    // Cleared so that an old error is not blamed on the writer; one that fails without setting
    // errno is reported as EIO.
    errno = 0;
    if (!write || !write(temporary)) {
        const int code = errno ? errno : EIO;
        ::unlink(temporary.c_str());
        return report(false, failure(target, code), error);
    }
    // Opened anew because the writer may have replaced the file under that name; commit then
    // flushes and checks what is there now.
    fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return report(false, failure(target, code), error);
    }
    std::string message;
    return report(commit(fd, temporary, target, modeFor(target), nullptr, message), message, error);
}

// Identifies a file's contents by size, time and hash. exists is set once the hash is known, so a
// file that fails while being read gives a default stamp.
FileStamp fileStamp(const std::string& path, const FileStamp* earlier)
{
    FileStamp stamp;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return stamp;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    // Seconds and nanoseconds joined in one number: 2 s and 5 ns give 2000000005.
    stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // Same size and time are taken as same contents, which spares reading the file again; the
    // earlier hash is carried over.
    if (earlier && earlier->exists && earlier->size == stamp.size && earlier->modified == stamp.modified) {
        stamp.exists = true;
        stamp.hash = earlier->hash;
        return stamp;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return FileStamp();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Reads in blocks: a huge file costs time, never its size in memory.
    if (!hash.addData(&file))
        return FileStamp();
    stamp.exists = true;
    const QByteArray digest = hash.result();
    stamp.hash.assign(digest.constData(), static_cast<std::size_t>(digest.size()));
    return stamp;
}

namespace {
const char* const defaultDataFolder = "./data/";

std::string& folderSetting()
{
    // Created on first use, so it is ready even for code that runs during static initialisation.
    static std::string folder = defaultDataFolder;
    return folder;
}
} // namespace

const std::string& dataFolder() { return folderSetting(); }

void setDataFolder(const std::string& folder)
{
    std::string f = folder.empty() ? std::string(defaultDataFolder) : folder;
    // resolveDataPath joins by plain concatenation and relies on this final slash.
    if (f.back() != '/')
        f += '/';
    folderSetting() = f;
}

std::string resolveDataPath(const std::string& path)
{
    const std::string& folder = folderSetting();
    if (folder == defaultDataFolder)
        return path;
    // With the folder set to "/opt/maps/", both "./data/a.txt" and "data/a.txt" become
    // "/opt/maps/a.txt"; a path with neither prefix stays as it is.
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
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string program(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = program.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    // A program at "/usr/bin/kavren" gives "/usr/bin/../share/kavren/data". Whether that folder
    // exists is left to the caller; an empty result means the program's path is unknown.
    return program.substr(0, slash) + "/../share/kavren/data";
}

} // namespace Platform
} // namespace Kavren
