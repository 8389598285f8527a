/*
 * Describes the machine through the C library, the scheduler and /proc, and caps library threads.
 * The queries keep no state between calls; cpuModel, hardwareThreads and loadAverage return a
 * fallback value where the system gives no answer. ThreadCap takes its default count from
 * hardwareThreads.
 */
#include "platform/Machine.h"

#include <QDateTime>

#include <tbb/global_control.h>

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace Kavren {
namespace Platform {

std::string cpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0)
            continue;
        // "model name\t: Foo 3" gives "Foo 3": the search starts after the colon and skips blanks.
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::string();
}

int hardwareThreads()
{
    // The CPUs this process may run on (taskset, a batch system's share),
    // which is what llvmpipe counts too; every CPU when that is unknown.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

std::array<double, 3> loadAverage()
{
    std::array<double, 3> load{-1.0, -1.0, -1.0};
    double values[3];
    // Fewer than three samples count as unknown, so the result never mixes real averages with -1.
    if (::getloadavg(values, 3) == 3)
        load = {values[0], values[1], values[2]};
    return load;
}

int threadsNamed(const std::string& prefix)
{
    std::error_code error;
    int count = 0;
    // With the error code passed, a folder that cannot be opened gives no entries and the count
    // stays 0.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        // A thread that ended since it was listed has no readable name and is not counted.
        if (std::getline(in, name) && name.rfind(prefix, 0) == 0)
            ++count;
    }
    return count;
}

std::string utcDate() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

struct ThreadCap::Control {
    explicit Control(int threads)
        : tbb(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads))
    {
    }
    tbb::global_control tbb;
};

ThreadCap::ThreadCap(int threads)
    : count(threads > 0 ? threads : hardwareThreads())
{
    ::setenv("LP_NUM_THREADS", std::to_string(count).c_str(), 1);
    // Made here rather than in the initialiser list: control is declared before count, so count
    // would still be unset there.
    control = std::make_unique<Control>(count);
}

// Defined where Control is complete, as unique_ptr needs to delete it; that ends the TBB cap.
ThreadCap::~ThreadCap() = default;

} // namespace Platform
} // namespace Kavren
