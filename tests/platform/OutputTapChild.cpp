// A process of its own for the output tap: installed with descriptors the
// test closed or pointed elsewhere, it prints and writes what it saw into a
// report file ("key value" lines). Its first argument names what to do:
//   closed REPORT  - print 200 kB on each stream, count the lines the sink saw
//   flood REPORT N - N lines on standard error into a queue nobody takes from
#include "platform/OutputTap.h"
#include "support/MemoryProbe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

using Kavren::Platform::LineQueue;
using Kavren::Platform::OutputTap;

int main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    std::ofstream report(argv[2]);
    if (!OutputTap::install())
        return 3;
    if (mode == "closed") {
        std::atomic<long> out{0}, err{0};
        OutputTap::setSink(
            [&](OutputTap::Stream stream, const std::string&) { ++(stream == OutputTap::Out ? out : err); });
        const std::string line(99, 'x');
        for (int i = 0; i < 2000; ++i) {
            std::printf("%s\n", line.c_str());
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        OutputTap::flush();
        // Lines printed at exit must not reach counters that are gone.
        OutputTap::setSink(nullptr);
        report << "out " << out << "\nerr " << err << "\n";
        return 0;
    }
    if (mode == "flood" && argc > 3) {
        const long lines = std::atol(argv[3]);
        // As the window's sink does, with a GUI thread too busy to take any.
        auto queue = std::make_shared<LineQueue>(2000);
        OutputTap::setSink([queue](OutputTap::Stream stream, const std::string& text) { queue->push(stream, text); });
        const long before = Kavren::Test::peakResidentKilobytes();
        // One "unsupported element type" message per byte of a header, as a
        // hostile mesh makes a reader print.
        for (long i = 0; i < lines; ++i)
            std::cerr << "PLY reader: unsupported element type at byte " << i << " of the header, skipped\n";
        std::cerr.flush();
        OutputTap::flush();
        const long waiting = static_cast<long>(queue->getWaiting());
        const auto taken = queue->take();
        report << "waiting " << waiting << "\nlast " << taken.back().second << "\ngrowth "
               << Kavren::Test::peakResidentKilobytes() - before << "\n";
        return 0;
    }
    return 2;
}
