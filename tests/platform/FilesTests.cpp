/*
 * Checks that a file save either replaces the destination completely or leaves it as it was, and
 * that a path is cut correctly to its folder. The save is tried both with ready bytes and with a
 * callback that writes to a path it is given. Tests run on real files in temporary folders, and
 * one on a small mounted disk that is filled up. After the saves the folder is listed as well,
 * because a leftover temporary file would otherwise go unnoticed.
 */
#include "platform/Files.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Kavren::Platform::saveFileAtomically;
using Kavren::Test::pathsUnder;
using Kavren::Test::readFile;
using Kavren::Test::writeFile;

namespace {

// Returns the permission bits with setuid, setgid and sticky, or 0 if stat fails, so a missing
// file can't pass for one with mode 0640. stat follows links and reports on their target.
mode_t modeOf(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

TEST(SaveFileAtomicallyTest, WritesNewAndReplacedFilesKeepingPermissionsAndLinks)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string fresh = folder + "/fresh.xml";
    std::string error;
    ASSERT_TRUE(saveFileAtomically(fresh, std::string("new bytes"), &error)) << error;
    EXPECT_EQ(readFile(fresh), "new bytes");
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the new file should have mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(fresh), 0666 & ~mask);

    const std::string kept = folder + "/kept.xml";
    writeFile(kept, "old");
    // Under the common mask 022 a newly made file would get 0644, so finding 0640 afterwards shows
    // that the mode was carried over from the replaced file.
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_TRUE(saveFileAtomically(kept, std::string("replaced"), &error)) << error;
    EXPECT_EQ(readFile(kept), "replaced");
    EXPECT_EQ(modeOf(kept), 0640u);

    // A link in a data folder stays a link: the file it names is replaced.
    const std::string link = folder + "/link.xml";
    // The target is relative and is resolved from the folder of the link, not from the working
    // directory.
    fs::create_symlink("kept.xml", link);
    ASSERT_TRUE(saveFileAtomically(link, std::string("through the link"), &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(kept), "through the link");

    // A writer that is handed a path, as libraries want.
    ASSERT_TRUE(saveFileAtomically(
        fresh,
        [](const std::string& path) {
            writeFile(path, "by a writer");
            return true;
        },
        &error))
        << error;
    EXPECT_EQ(readFile(fresh), "by a writer");
    EXPECT_EQ(pathsUnder(folder), (std::vector<std::string>{"fresh.xml", "kept.xml", "link.xml"}));
}

TEST(SaveFileAtomicallyTest, AFailedSaveLeavesTheOriginalAndNoTemporaryFile)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string file = folder + "/programs.xml";
    writeFile(file, "original");
    std::string error;

    // The callback has already written something when it reports failure. The original survives
    // because those bytes went to another path, which must also be gone afterwards.
    EXPECT_FALSE(saveFileAtomically(
        file,
        [](const std::string& path) {
            writeFile(path, "half");
            return false;
        },
        &error));
    EXPECT_NE(error.find("could not save " + file), std::string::npos) << error;
    EXPECT_EQ(readFile(file), "original");

    error.clear();
    // The folder doesn't exist and isn't created by the save: the error carries the system's text
    // for ENOENT, and the listing below shows no new entry.
    EXPECT_FALSE(saveFileAtomically(folder + "/missing/programs.xml", std::string("x"), &error));
    EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
    EXPECT_EQ(pathsUnder(folder), std::vector<std::string>{"programs.xml"});
}

TEST(SaveFileAtomicallyTest, AFullDiskLeavesTheOriginalByteIdentical)
{
    Kavren::Test::ScopedSmallDisk disk(64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string file = disk.path() + "/programs.xml";
    const std::string original(3000, 'o');
    // Written before the disk is filled, while there is still room for its 3000 bytes.
    writeFile(file, original);
    disk.fill();

    std::string error;
    // 20000 bytes would fit on the empty 64 KiB disk, so it is the filler that makes this save
    // fail.
    EXPECT_FALSE(saveFileAtomically(file, std::string(20000, 'n'), &error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(pathsUnder(disk.path()), (std::vector<std::string>{"filler", "programs.xml"}));

    // A library writer's failure shows when its stream is closed.
    EXPECT_FALSE(saveFileAtomically(
        file,
        [](const std::string& path) {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            // Four bytes normally just land in the stdio buffer, so fwrite can succeed on a full
            // disk. The data goes out in fclose, whose result must therefore be tested. It comes
            // before ok in the return, so the stream is closed even after a short write.
            const bool ok = out && std::fwrite("xxxx", 1, 4, out) == 4;
            return out && std::fclose(out) == 0 && ok;
        },
        &error));
    EXPECT_EQ(readFile(file), original);
}

TEST(DirectoryOfTest, KeepsEverythingUpToTheLastSeparator)
{
    // Slash and backslash both count as separators, and the last of either kind decides:
    // "a/b\c.obj" gives "a/b\". The separator is kept and a bare name gives "./", so a file name
    // can be appended directly to the result.
    const std::pair<std::string, std::string> cases[] = {
        {"data/shaders/phong.vert", "data/shaders/"},
        {"phong.vert", "./"},
        {"a\\b\\c.frag", "a\\b\\"},
        {"a/b\\c.obj", "a/b\\"},
        {"/abs/x.glsl", "/abs/"},
        {"dir/", "dir/"},
        {"", "./"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Kavren::Platform::directoryOf(c.first), c.second) << c.first;
}
