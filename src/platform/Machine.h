#pragma once

// What a cost figure needs beside it: the machine it was measured on and how
// busy that machine was, and a cap on the threads the libraries start.

#include <array>
#include <memory>
#include <string>

namespace Kavren {
namespace Platform {

// "model name" of /proc/cpuinfo; empty when unknown.
std::string cpuModel();
// Hardware threads the process may use (its CPU affinity).
int hardwareThreads();
// The 1, 5 and 15 minute load averages; -1 each when unknown.
std::array<double, 3> loadAverage();
// Threads of this process whose name starts with prefix (llvmpipe names its
// rasteriser threads "llvmpipe-0", "llvmpipe-1", ...).
int threadsNamed(const std::string& prefix);
// The current time in UTC as ISO 8601.
std::string utcDate();

// Caps the threads of llvmpipe (LP_NUM_THREADS, read when the driver
// starts, so the cap must come before any GL context) and of TBB's loops
// while it lives; Embree takes the count from the reference's settings.
class ThreadCap {
public:
    explicit ThreadCap(int threads);
    ~ThreadCap();
    ThreadCap(const ThreadCap&) = delete;
    ThreadCap& operator=(const ThreadCap&) = delete;
    int getThreads() const { return count; }

private:
    struct Control;
    std::unique_ptr<Control> control;
    int count;
};

} // namespace Platform
} // namespace Kavren
