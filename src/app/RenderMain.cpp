/*
 * Entry point of the command-line renderer: it settles a bad command line, a version request or a
 * help request before any rendering is set up, and otherwise returns the result of runHeadless as
 * the exit status.
 */
#include "app/HeadlessOptions.h"
#include "app/HeadlessRun.h"
#include "app/Version.h"

#include "platform/Memory.h"

#include <QStringList>
#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    Kavren::HeadlessOptions options;
    std::string error;
    if (!Kavren::parseHeadlessOptions(arguments, options, error)) {
        std::fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(), Kavren::headlessUsage(argv[0]).c_str());
        return Kavren::HeadlessBadUsage;
    }
    // Tested before help, so giving both prints the version alone.
    if (options.version) {
        std::printf("kavren-render %s\n", kavrenVersion);
        return Kavren::HeadlessOk;
    }
    if (options.help) {
        std::fputs(Kavren::headlessUsage(argv[0]).c_str(), stdout);
        return Kavren::HeadlessOk;
    }
    // As in the viewer: llvmpipe's per-frame memory must not go back to the
    // kernel between frames.
    Kavren::Platform::configureHeap();
    return Kavren::runHeadless(options);
}
