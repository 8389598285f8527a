#pragma once

#include <functional>
#include <string>

namespace Kavren {
namespace Test {

// What a call wrote to standard output and standard error, captured at the
// file-descriptor level so printf, iostreams and perror are all seen.
struct CapturedOutput {
    std::string out;
    std::string err;
};

CapturedOutput captureOutput(const std::function<void()>& call);

} // namespace Test
} // namespace Kavren
