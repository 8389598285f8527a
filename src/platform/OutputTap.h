#pragma once

#include <functional>
#include <string>

namespace Kavren {
namespace Platform {

// Sees every line the process writes on standard output and standard error
// (printf, iostreams, perror, and the libraries' own messages alike) while
// still passing every byte on to where the streams went before. The streams
// become pipes read by one thread of the tap; lines reach the sink on that
// thread, so a sink that touches widgets must hand them to the GUI thread.
class OutputTap {
public:
    enum Stream { Out = 1, Err = 2 };
    using Sink = std::function<void(Stream stream, const std::string& line)>;

    // Redirects both streams; false (nothing changed) when pipes or the
    // thread cannot be made. Installing twice does nothing.
    static bool install();
    static bool isInstalled();
    // The sink receives each complete line without its line end; lines
    // written before a sink was set are kept (up to a bound) and delivered
    // to the first sink.
    static void setSink(Sink sink);
    // Returns once every byte written so far has been passed on and every
    // complete line delivered.
    static void flush();
};

} // namespace Platform
} // namespace Kavren
