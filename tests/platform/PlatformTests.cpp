#include "platform/DirectoryReader.h"
#include "platform/Random.h"
#include "platform/Clock.h"
#include "platform/Memory.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <vector>

using Kavren::Platform::DirectoryEntry;
using Kavren::Platform::DirectoryReader;

TEST(DirectoryReaderTest, ListsEveryEntryWithItsKind)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("a.xml", "<Kavren/>");
    dir.write("sub/inner.txt", "x");
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);

    DirectoryReader reader;
    ASSERT_TRUE(reader.open("./"));
    std::map<std::string, DirectoryEntry::Kind> seen;
    DirectoryEntry entry;
    while (reader.next(entry)) {
        EXPECT_EQ(entry.nameLength, static_cast<int>(std::string(entry.name).size()));
        seen[entry.name] = entry.kind;
    }
    reader.close();

    const std::map<std::string, DirectoryEntry::Kind> expected = {
        {".", DirectoryEntry::Kind::Directory},
        {"..", DirectoryEntry::Kind::Directory},
        {"a.xml", DirectoryEntry::Kind::RegularFile},
        {"sub", DirectoryEntry::Kind::Directory},
        {"pipe", DirectoryEntry::Kind::Device},
    };
    EXPECT_EQ(seen, expected);
}

TEST(DirectoryReaderTest, MissingDirectoryFailsWithErrno)
{
    DirectoryReader reader;
    errno = 0;
    EXPECT_FALSE(reader.open("/nonexistent-kavren-folder/"));
    EXPECT_EQ(errno, ENOENT);
    DirectoryEntry entry;
    EXPECT_FALSE(reader.next(entry));
}

TEST(RandomTest, SeedReplaysTheSequenceWithin15Bits)
{
    Kavren::Platform::seedRandom(0);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i)
        first.push_back(Kavren::Platform::random15());
    Kavren::Platform::seedRandom(0);
    int low = 32767;
    int high = 0;
    for (int i = 0; i < 1000; ++i) {
        const int r = Kavren::Platform::random15();
        EXPECT_EQ(r, first[i]);
        low = std::min(low, r);
        high = std::max(high, r);
    }
    EXPECT_GE(low, 0);
    EXPECT_LE(high, Kavren::Platform::randomMax);
    // A uniform source covers most of the range in 1000 draws.
    EXPECT_LT(low, 500);
    EXPECT_GT(high, 32000);
}

TEST(ClockTest, CounterAdvancesAtItsFrequency)
{
    const auto a = Kavren::Platform::performanceCounter();
    const auto b = Kavren::Platform::performanceCounter();
    EXPECT_GE(b, a);
    EXPECT_EQ(Kavren::Platform::performanceFrequency(), 1000000000LL);
}

TEST(MemoryTest, PreparedMemoryKeepsWhatItHolds)
{
    // Large enough to hold whole huge pages, not aligned to them.
    const std::size_t bytes = (std::size_t(6) << 20) + 12345;
    std::vector<unsigned char> block(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        block[i] = static_cast<unsigned char>(i * 7 + 3);
    Kavren::Platform::prefault(block.data(), bytes);
    Kavren::Platform::prefault(block.data(), 100);
    Kavren::Platform::prefault(nullptr, bytes);
    bool same = true;
    for (std::size_t i = 0; i < bytes && same; ++i)
        same = block[i] == static_cast<unsigned char>(i * 7 + 3);
    EXPECT_TRUE(same);

    Kavren::Platform::reserveHeap(std::size_t(8) << 20);
    std::vector<int> after(std::size_t(1) << 20, 5);
    EXPECT_EQ(after.back(), 5);
}
