#include "platform/OutputTap.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace Kavren {
namespace Platform {

namespace {

// Lines kept for a sink that is not set yet: start-up prints before the
// window that shows them exists.
constexpr std::size_t maxEarlyLines = 10000;
// A line longer than this is cut into pieces rather than held without bound.
constexpr std::size_t maxLineLength = 64 * 1024;

struct Channel {
    explicit Channel(OutputTap::Stream s) : stream(s) {}
    OutputTap::Stream stream;
    int readEnd = -1;
    int original = -1; // where the stream went before the tap
    std::string partial;
};

struct Tap {
    Channel channels[2] = {Channel(OutputTap::Out), Channel(OutputTap::Err)};
    std::thread reader;
    std::mutex mutex;
    std::condition_variable idle;
    OutputTap::Sink sink;
    std::deque<std::pair<OutputTap::Stream, std::string>> early;
    bool busy = false;
    std::atomic<bool> installed{false};
};

Tap& tap()
{
    // Never destroyed: the reader thread runs until the process ends, and
    // output written during exit must still pass through.
    static Tap* instance = new Tap;
    return *instance;
}

void writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= written;
    }
}

void deliver(Tap& t, OutputTap::Stream stream, std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::unique_lock<std::mutex> lock(t.mutex);
    if (t.sink) {
        OutputTap::Sink sink = t.sink;
        lock.unlock();
        sink(stream, line);
        return;
    }
    if (t.early.size() < maxEarlyLines)
        t.early.emplace_back(stream, std::move(line));
}

void consume(Tap& t, Channel& channel, const char* data, ssize_t size)
{
    writeAll(channel.original, data, size);
    for (ssize_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            deliver(t, channel.stream, std::move(channel.partial));
            channel.partial.clear();
        } else {
            channel.partial.push_back(data[i]);
            if (channel.partial.size() >= maxLineLength) {
                deliver(t, channel.stream, std::move(channel.partial));
                channel.partial.clear();
            }
        }
    }
}

void run(Tap* t)
{
    pollfd fds[2];
    for (int i = 0; i < 2; ++i)
        fds[i] = pollfd{t->channels[i].readEnd, POLLIN, 0};
    char buffer[8192];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(t->mutex);
            t->busy = false;
        }
        t->idle.notify_all();
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(t->mutex);
            t->busy = true;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                consume(*t, t->channels[i], buffer, n);
        }
    }
}

int pending(const Tap& t)
{
    int total = 0;
    for (const Channel& channel : t.channels) {
        int n = 0;
        if (::ioctl(channel.readEnd, FIONREAD, &n) == 0)
            total += n;
    }
    return total;
}

} // namespace

bool OutputTap::install()
{
    Tap& t = tap();
    if (t.installed)
        return true;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    int pipes[2][2];
    if (::pipe2(pipes[0], O_CLOEXEC) != 0)
        return false;
    if (::pipe2(pipes[1], O_CLOEXEC) != 0) {
        ::close(pipes[0][0]);
        ::close(pipes[0][1]);
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        const int fd = i + 1;
        t.channels[i].original = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        t.channels[i].readEnd = pipes[i][0];
        ::dup2(pipes[i][1], fd);
        ::close(pipes[i][1]);
    }
    // A pipe would make standard output fully buffered: keep lines whole and
    // prompt, as on a terminal.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    t.reader = std::thread(run, &t);
    t.reader.detach();
    t.installed = true;
    // What is printed last before exit must still reach the terminal.
    std::atexit([] { OutputTap::flush(); });
    return true;
}

bool OutputTap::isInstalled() { return tap().installed; }

void OutputTap::setSink(Sink sink)
{
    Tap& t = tap();
    std::deque<std::pair<Stream, std::string>> early;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.sink = sink;
        early.swap(t.early);
    }
    if (sink)
        for (auto& line : early)
            sink(line.first, line.second);
}

void OutputTap::flush()
{
    Tap& t = tap();
    if (!t.installed)
        return;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Bounded: a sink that blocks must not hang the caller for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::unique_lock<std::mutex> lock(t.mutex);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!t.busy && pending(t) == 0)
            return;
        t.idle.wait_for(lock, std::chrono::milliseconds(1));
    }
}

} // namespace Platform
} // namespace Kavren
