/*
 * Checks that the output tap hands printed lines to its sink and still to the real streams, and
 * that a LineQueue holds only a bounded number of them. Closed descriptors and the flood are tried
 * in a child process, so the test runner's own streams and memory figures stay out of it: runChild
 * spawns it, waits, and turns its report file into a map that the tests compare. The last test
 * installs the tap in the test process itself.
 */
#include "platform/OutputTap.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using Kavren::Platform::LineQueue;
using Kavren::Platform::OutputTap;

namespace {

// When finished is false the child was not started or was killed, and report is empty; tests
// assert on finished first because report.at() throws on a missing key.
struct ChildRun {
    bool finished = false;
    int status = -1;
    std::map<std::string, std::string> report;
};

// Runs the tap's child process with the given descriptors closed (the rest
// to /dev/null) and reads its report; a child that does not finish in time
// is killed by its PID.
ChildRun runChild(const std::vector<std::string>& arguments, const std::vector<int>& closed)
{
    QTemporaryDir dir;
    const std::string reportPath = dir.path().toStdString() + "/report.txt";
    std::vector<std::string> args = {KAVREN_OUTPUT_TAP_CHILD, arguments[0], reportPath};
    // The report path goes between the mode and its further arguments: {"flood", "300000"} becomes
    // child, flood, path, 300000. There must be at least one argument.
    args.insert(args.end(), arguments.begin() + 1, arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or go away before the
    // spawn.
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    // File actions run in the order they were added, so the closes must follow the opens;
    // otherwise /dev/null would fill the closed descriptors again.
    for (int fd : closed)
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    ChildRun run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!run.finished && std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG, waitpid returns 0 while the child still runs, so the loop polls about
        // every 20 ms until the deadline.
        run.finished = ::waitpid(pid, &run.status, WNOHANG) == pid;
        if (!run.finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!run.finished) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.status, 0);
        // The blocking waitpid has reaped the killed child, but finished stays false to mark the
        // timeout.
        return run;
    }
    // The report has to be read here, since dir removes its folder when the function returns.
    std::istringstream lines(Kavren::Test::readFile(reportPath));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        // Only the first space splits, so a value may contain spaces itself; a line without any
        // becomes a key with an empty value.
        run.report[line.substr(0, space)] = space == std::string::npos ? std::string() : line.substr(space + 1);
    }
    return run;
}

} // namespace

TEST(OutputTapTest, StartsAndPassesEveryLineOnWithAClosedStandardStream)
{
    const std::vector<std::vector<int>> closings = {{1}, {2}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE("closed: " + std::to_string(closed.front()) + (closed.size() > 1 ? " and more" : ""));
        const ChildRun run = runChild({"closed"}, closed);
        ASSERT_TRUE(run.finished) << "hung";
        // The child exits with 3 if the tap cannot be installed and 2 on bad arguments.
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        // A closed stream is passed over; its lines still reach the sink.
        EXPECT_EQ(run.report.at("out"), "2000");
        EXPECT_EQ(run.report.at("err"), "2000");
    }
}

TEST(OutputTapTest, AFloodOfLinesWaitsInABoundedQueueFoldedIntoACount)
{
    const long lines = 300000;
    const ChildRun run = runChild({"flood", std::to_string(lines)}, {});
    ASSERT_TRUE(run.finished) << "hung";
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    // The folded remainder is not counted as waiting: 2000 lines are held and 300000 - 2000 =
    // 298000 appear only as a number in the last line taken.
    EXPECT_EQ(run.report.at("waiting"), "2000");
    EXPECT_EQ(run.report.at("last"), "\xe2\x80\xa6 " + std::to_string(lines - 2000) + " more lines");
    // 300 000 lines of 80 bytes are 24 MB: only the queue's 2000 are held.
    // (AddressSanitizer keeps freed memory in quarantine: no figure there.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(std::stol(run.report.at("growth")), 8 * 1024);
#endif
}

TEST(LineQueueTest, WakesOnceUntilTakenAndFoldsWhatIsBeyondItsCapacity)
{
    LineQueue queue(3);
    EXPECT_TRUE(queue.push(OutputTap::Out, "a"));
    // Only the push that finds nothing waiting returns true, so a consumer is woken once per
    // batch; take() below arms it again for "f".
    EXPECT_FALSE(queue.push(OutputTap::Err, "b"));
    for (const char* line : {"c", "d", "e"})
        EXPECT_FALSE(queue.push(OutputTap::Err, line));
    // With a capacity of 3, "a", "b" and "c" are kept, while "d" and "e" become the count of 2.
    const std::vector<LineQueue::Line> expected = {{OutputTap::Out, "a"},
                                                   {OutputTap::Err, "b"},
                                                   {OutputTap::Err, "c"},
                                                   {OutputTap::Err, "\xe2\x80\xa6 2 more lines"}};
    EXPECT_EQ(queue.take(), expected);
    EXPECT_EQ(queue.getWaiting(), 0u);
    EXPECT_TRUE(queue.push(OutputTap::Out, "f"));
    EXPECT_EQ(queue.take(), (std::vector<LineQueue::Line>{{OutputTap::Out, "f"}}));
}

TEST(OutputTapTest, EveryLineOfBothStreamsReachesTheSinkAndStillTheStream)
{
    ASSERT_TRUE(Kavren::Platform::OutputTap::install());
    std::vector<std::pair<int, std::string>> seen;
    std::mutex mutex;
    Kavren::Platform::OutputTap::setSink([&](Kavren::Platform::OutputTap::Stream s, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(s, line);
    });
    const auto output = Kavren::Test::captureOutput([] {
        std::printf("from printf\n");
        std::cerr << "from cerr" << std::endl;
    });
    // Captured at the descriptor, as before the tap: what the tap passes on
    // is what was written.
    EXPECT_EQ(output.out, "from printf\n");
    EXPECT_EQ(output.err, "from cerr\n");
    std::printf("through the tap\n");
    std::fprintf(stderr, "an error through the tap\n");
    Kavren::Platform::OutputTap::flush();
    // The sink refers to seen and mutex on this stack frame, so it is removed before they go; the
    // flush comes first so that both lines have been delivered.
    Kavren::Platform::OutputTap::setSink(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    // Searched for rather than compared as a whole, as the sink may have received other lines too.
    // The numbers 1 and 2 are the stream values for Out and Err.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(1, std::string("through the tap"))), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(2, std::string("an error through the tap"))),
              seen.end());
}
