#include "platform/OutputTap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <mutex>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace Kavren {
namespace Platform {

namespace {

// Lines kept for a sink that is not set yet: start-up prints before the
// window that shows them exists.
constexpr std::size_t maxEarlyLines = 10000;
constexpr std::size_t maxEarlyBytes = 4 * 1024 * 1024;
// How long a stream may refuse bytes before they are passed over: a
// terminal on hold or a reader that stopped reading must not stop the
// process, whose every print waits on the tap.
constexpr int passOnTimeoutMs = 200;
// A line longer than this is cut into pieces rather than held without bound.
constexpr std::size_t maxLineLength = 64 * 1024;

struct Channel {
    explicit Channel(OutputTap::Stream s)
        : stream(s)
    {
    }
    OutputTap::Stream stream;
    int readEnd = -1;
    int original = -1; // where the stream went before the tap
    bool gone = false; // the original took no more bytes: passed over
    std::string partial;
};

struct Tap {
    Channel channels[2] = {Channel(OutputTap::Out), Channel(OutputTap::Err)};
    std::thread reader;
    std::mutex mutex;
    std::condition_variable idle;
    OutputTap::Sink sink;
    std::deque<std::pair<OutputTap::Stream, std::string>> early;
    std::size_t earlyBytes = 0;
    std::size_t earlyDropped = 0;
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

// Passes bytes on to the stream's original destination without ever
// waiting on it for long: pipes take at most PIPE_BUF bytes without
// blocking once they poll writable.
void passOn(Channel& channel, const char* data, ssize_t size)
{
    while (size > 0 && !channel.gone) {
        pollfd out{channel.original, POLLOUT, 0};
        const int ready = ::poll(&out, 1, passOnTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return; // held up: this chunk is passed over, later ones are tried
        if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            channel.gone = true;
            return;
        }
        const ssize_t written = ::write(channel.original, data, static_cast<size_t>(std::min<ssize_t>(size, PIPE_BUF)));
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written <= 0) {
            channel.gone = true; // closed, a reader that quit, a full disk
            return;
        }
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
    if (t.early.size() < maxEarlyLines && t.earlyBytes + line.size() <= maxEarlyBytes) {
        t.earlyBytes += line.size();
        t.early.emplace_back(stream, std::move(line));
    } else {
        ++t.earlyDropped;
    }
}

void consume(Tap& t, Channel& channel, const char* data, ssize_t size)
{
    passOn(channel, data, size);
    // Nothing may escape the tap's thread: an exception there would end the
    // process while another thread may hold a stream's lock.
    try {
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
    } catch (...) {
        channel.partial.clear();
        channel.partial.shrink_to_fit();
    }
}

void run(Tap* t)
{
    // A write to a stream whose reader quit fails with EPIPE here instead of
    // ending the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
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
    // A closed 0, 1 or 2 would be taken by a pipe below, and the tap would
    // read its own write end: give each a /dev/null first.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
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
    std::size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.sink = sink;
        early.swap(t.early);
        std::swap(dropped, t.earlyDropped);
        t.earlyBytes = 0;
    }
    if (!sink)
        return;
    for (auto& line : early)
        sink(line.first, line.second);
    if (dropped > 0)
        sink(Out, foldedLinesText(dropped));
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

bool LineQueue::push(OutputTap::Stream stream, const std::string& line) noexcept
{
    std::lock_guard<std::mutex> lock(mutex);
    if (lines.size() < limit) {
        try {
            lines.emplace_back(stream, line);
        } catch (...) {
            ++dropped;
        }
    } else {
        if (dropped == 0)
            droppedFrom = stream;
        ++dropped;
    }
    const bool wake = !woken;
    woken = true;
    return wake;
}

std::vector<LineQueue::Line> LineQueue::take()
{
    std::deque<Line> taken;
    std::size_t folded = 0;
    OutputTap::Stream foldedFrom = OutputTap::Out;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(lines);
        std::swap(folded, dropped);
        foldedFrom = droppedFrom;
        woken = false;
    }
    std::vector<Line> out(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    if (folded > 0)
        out.emplace_back(foldedFrom, foldedLinesText(folded));
    return out;
}

std::size_t LineQueue::getWaiting() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
}

std::string foldedLinesText(std::size_t count)
{
    return "\xe2\x80\xa6 " + std::to_string(count) + (count == 1 ? " more line" : " more lines");
}

} // namespace Platform
} // namespace Kavren
