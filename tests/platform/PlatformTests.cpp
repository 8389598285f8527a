#include "platform/DirectoryReader.h"
#include "platform/Files.h"
#include "platform/Random.h"
#include "platform/Clock.h"
#include "platform/Memory.h"
#include "platform/Notices.h"
#include "platform/Numbers.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <map>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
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
        {".", DirectoryEntry::Kind::Directory},       {"..", DirectoryEntry::Kind::Directory},
        {"a.xml", DirectoryEntry::Kind::RegularFile}, {"sub", DirectoryEntry::Kind::Directory},
        {"pipe", DirectoryEntry::Kind::Device},
    };
    EXPECT_EQ(seen, expected);
}

TEST(DirectoryReaderTest, MissingDirectoryFailsWithErrno)
{
    DirectoryReader reader;
    // Cleared first, so that ENOENT below can only come from this call to open.
    errno = 0;
    EXPECT_FALSE(reader.open("/nonexistent-kavren-folder/"));
    EXPECT_EQ(errno, ENOENT);
    DirectoryEntry entry;
    // A reader whose open failed must report the end of the list at once.
    EXPECT_FALSE(reader.next(entry));
}

TEST(RandomTest, SeedReplaysTheSequenceWithin15Bits)
{
    Kavren::Platform::seedRandom(0);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i)
        first.push_back(Kavren::Platform::random15());
    Kavren::Platform::seedRandom(0);
    // Each bound starts at the opposite end of the 15-bit range, 0 to 32767, so the first draw
    // replaces both.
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
    // Of 1000 uniform draws about 15 fall below 500 and about 23 above 32000, so both limits leave
    // ample room.
    EXPECT_GT(high, 32000);
}

TEST(ClockTest, CounterAdvancesAtItsFrequency)
{
    // Both clocks read the same monotonic time: the counter's interval, in
    // seconds, lies inside the steady clock's interval around it, and spans
    // at least the sleep between its two readings.
    using Steady = std::chrono::steady_clock;
    const double frequency = static_cast<double>(Kavren::Platform::performanceFrequency());
    ASSERT_GT(frequency, 0.0);
    const Steady::time_point outerStart = Steady::now();
    const auto a = Kavren::Platform::performanceCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto b = Kavren::Platform::performanceCounter();
    const Steady::time_point outerEnd = Steady::now();
    const double counted = static_cast<double>(b - a) / frequency;
    const double outer = std::chrono::duration<double>(outerEnd - outerStart).count();
    EXPECT_GE(counted, 0.020);
    // One tick of slack for the counter's own rounding.
    EXPECT_LE(counted, outer + 1.0 / frequency);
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
}

// What reserveHeap leaves is memory the next allocation of that size gets
// with its pages already in place (with the heap settings main() makes).
TEST(MemoryTest, ReservedHeapIsResidentForTheNextAllocation)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps no glibc heap to reserve";
#else
    Kavren::Platform::configureHeap();
    const std::size_t bytes = std::size_t(16) << 20;
    Kavren::Platform::reserveHeap(bytes);
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    // The whole 2 MB pages inside the block: those reserveHeap prepares.
    const std::uintptr_t hugePage = std::uintptr_t(2) << 20;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(block) + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(hugePage - 1);
    ASSERT_GT(last, first);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((last - first) / page);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
    std::size_t missing = 0;
    for (unsigned char r : resident)
        missing += (r & 1) ? 0 : 1;
    std::free(block);
    EXPECT_EQ(missing, 0u) << "of " << resident.size() << " pages";
#endif
}

// Qt sets the C library's locale from the environment; under a comma-decimal
// one strtof and TinyXML's queries read "0.12" as 0. Ours must not.
// Numbers in messages and captions are written as %g writes them in the
// "C" locale, whatever the C library's locale.
TEST(NumbersTest, WrittenTheSameUnderACommaDecimalLocale)
{
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale (package locales-all)";
    const struct {
        double value;
        int digits;
        const char* text;
    } cases[] = {{0.12, 6, "0.12"},
                 {-0.2, 3, "-0.2"},
                 {0.123456789, 3, "0.123"},
                 {2.5e-7, 6, "2.5e-07"},
                 {1234567.0, 6, "1.23457e+06"},
                 {24.0, 6, "24"}};
    for (const auto& c : cases)
        EXPECT_EQ(Kavren::Platform::numberText(c.value, c.digits), c.text) << c.value;
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST(NumbersTest, ReadTheSameUnderACommaDecimalLocale)
{
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no de_DE.UTF-8 locale (package locales-all)";
    float check = 0.0f;
    std::sscanf("0.12", "%f", &check);
    EXPECT_EQ(check, 0.0f) << "the locale does not use a decimal comma; this test proves nothing";

    const struct {
        const char* text;
        float value;
        int read;
    } cases[] = {{"0.12", 0.12f, 4},     {" -1.5e2 rest", -150.0f, 7}, {"+3", 3.0f, 2}, {"7,5", 7.0f, 1},
                 {"1e39", HUGE_VALF, 4}, {"inf", HUGE_VALF, 3},        {"x", 42.0f, 0}};
    for (const auto& c : cases) {
        float value = 42.0f;
        EXPECT_EQ(Kavren::Platform::parseFloat(c.text, value), c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    TiXmlElement element("float");
    element.SetAttribute("value", "0.12");
    element.SetAttribute("word", "abc");
    float value = 9.0f;
    EXPECT_EQ(Kavren::Platform::queryFloatAttribute(&element, "value", &value), TIXML_SUCCESS);
    EXPECT_EQ(value, 0.12f);
    EXPECT_EQ(Kavren::Platform::queryFloatAttribute(&element, "word", &value), TIXML_WRONG_TYPE);
    EXPECT_EQ(Kavren::Platform::queryFloatAttribute(&element, "absent", &value), TIXML_NO_ATTRIBUTE);
    EXPECT_EQ(value, 0.12f);
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// Another program cutting a file short while it is mapped: the reader goes
// on (zeros past the new end) instead of dying of a bus error, and learns
// that the file changed.
TEST(MappedFileTest, FileCutShortWhileMappedReadsAsZerosAndSaysSo)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    const std::size_t size = 3 * 4096 + 100;
    dir.write("long.txt", std::string(size, 'x'));
    dir.write("kept.txt", std::string(size, 'y'));
    const Kavren::Platform::MappedFile file("long.txt");
    const Kavren::Platform::MappedFile kept("kept.txt");
    ASSERT_TRUE(file.isOpen());
    ASSERT_EQ(file.size(), size);
    EXPECT_EQ(file.data()[0], 'x');
    EXPECT_FALSE(file.changed());
    ASSERT_EQ(::truncate("long.txt", 10), 0);
    std::size_t letters = 0;
    for (std::size_t i = 4096; i < size; ++i)
        letters += file.data()[i] == 'x' ? 1 : 0;
    EXPECT_EQ(letters, 0u);
    EXPECT_TRUE(file.changed());
    EXPECT_EQ(kept.data()[size - 1], 'y');
    EXPECT_FALSE(kept.changed());
}

TEST(Notices, ShownAsEverOrDroppedWhenTurnedOff)
{
    std::ostringstream stream;
    Kavren::Platform::notice(stream) << "listing " << 3 << "\n";
    Kavren::Platform::setNoticesShown(false);
    Kavren::Platform::notice(stream) << "dropped " << 4 << std::endl;
    EXPECT_FALSE(Kavren::Platform::noticesShown());
    Kavren::Platform::setNoticesShown(true);
    Kavren::Platform::notice(stream) << "again\n";
    EXPECT_EQ(stream.str(), "listing 3\nagain\n");
}
