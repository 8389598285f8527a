#pragma once

// Memory figures of the test process, read from /proc.

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace Kavren {
namespace Test {

// Peak virtual size (VmPeak) in kB: it grows with every large allocation,
// whether or not its pages were ever touched, so a reader that reserves
// gigabytes for a header's counts shows even when the reservation is never
// filled.
inline long statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::stol(line.substr(field.size()));
    return 0;
}
inline long peakVirtualKilobytes() { return statusKilobytes("VmPeak:"); }
// Peak resident set size (VmHWM) in kB: what was ever held at once.
inline long peakResidentKilobytes() { return statusKilobytes("VmHWM:"); }

// Resident set size in kB, from /proc/self/statm.
inline long residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace Test
} // namespace Kavren
