#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Kavren {
namespace Platform {

// Sees every line the process writes on standard output and standard error
// (printf, iostreams, perror, and the libraries' own messages alike) while
// still passing every byte on to where the streams went before. The streams
// become pipes read by one thread of the tap; lines reach the sink on that
// thread, so a sink that touches widgets must hand them to the GUI thread
// (through a LineQueue, which never blocks the tap nor grows without bound).
// The tap's thread never blocks for long and never throws: a stream that
// went away (closed, a reader that quit) or does not take bytes in time is
// passed over, and its lines still reach the sink.
class OutputTap {
public:
    enum Stream { Out = 1, Err = 2 };
    using Sink = std::function<void(Stream stream, const std::string& line)>;

    // Redirects both streams; false (nothing changed) when pipes or the
    // thread cannot be made. Installing twice does nothing. Descriptors 0 to
    // 2 that are closed are opened on /dev/null first, so that no pipe takes
    // their number.
    static bool install();
    static bool isInstalled();
    // The sink receives each complete line without its line end; lines
    // written before a sink was set are kept (up to a bound, the rest
    // counted in a line "… N more lines") and delivered to the first sink.
    static void setSink(Sink sink);
    // Returns once every byte written so far has been passed on and every
    // complete line delivered.
    static void flush();
};

// Lines from the tap's thread for another thread to take. At most
// `capacity` lines wait; lines beyond are only counted, and handed on after
// the waiting ones as one line "… N more lines", so a flood costs a bounded
// amount of memory however slowly the lines are taken.
class LineQueue {
public:
    using Line = std::pair<OutputTap::Stream, std::string>;
    explicit LineQueue(std::size_t capacity)
        : limit(capacity)
    {
    }

    // Never throws. True when the taker should be woken: nothing was
    // waiting before.
    bool push(OutputTap::Stream stream, const std::string& line) noexcept;
    // Every waiting line, then the fold line if lines were dropped.
    std::vector<Line> take();
    std::size_t getWaiting() const;
    std::size_t getCapacity() const { return limit; }

private:
    mutable std::mutex mutex;
    std::deque<Line> lines;
    std::size_t dropped = 0;
    OutputTap::Stream droppedFrom = OutputTap::Out;
    bool woken = false;
    const std::size_t limit;
};

// "… 12 more lines"
std::string foldedLinesText(std::size_t count);

} // namespace Platform
} // namespace Kavren
