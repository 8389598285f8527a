/*
 * Points descriptors 1 and 2 at temporary files while a call runs, then restores them and returns
 * what the files hold.
 */
#include "support/OutputCapture.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace Kavren {
namespace Test {

namespace {
// Rewinds first, because the redirected writes left the shared file position at the end.
std::string readAll(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}
} // namespace

CapturedOutput captureOutput(const std::function<void()>& call)
{
    // Text buffered earlier must reach the real output now, or it would end up in the capture.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);

    std::FILE* outFile = std::tmpfile();
    std::FILE* errFile = std::tmpfile();
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(::fileno(outFile), 1);
    ::dup2(::fileno(errFile), 2);

    call();

    // Flushed while the redirection is still in place, so that the call's buffered text lands in
    // the files.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);

    CapturedOutput result{readAll(outFile), readAll(errFile)};
    std::fclose(outFile);
    std::fclose(errFile);
    return result;
}

} // namespace Test
} // namespace Kavren
