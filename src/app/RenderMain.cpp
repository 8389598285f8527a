#include "app/HeadlessRun.h"

#include "platform/Memory.h"

#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    Kavren::HeadlessOptions options;
    std::string error;
    bool help = false;
    if (!Kavren::parseHeadlessOptions(argc, argv, options, error, help)) {
        std::fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(), Kavren::headlessUsage(argv[0]).c_str());
        return Kavren::HeadlessBadUsage;
    }
    if (help) {
        std::fputs(Kavren::headlessUsage(argv[0]).c_str(), stdout);
        return Kavren::HeadlessOk;
    }
    // As in the viewer: llvmpipe's per-frame memory must not go back to the
    // kernel between frames.
    Kavren::Platform::configureHeap();
    return Kavren::runHeadless(options);
}
