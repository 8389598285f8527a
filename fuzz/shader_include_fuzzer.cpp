// The include expander and the compile-log translation. Input pieces: the
// stage's source, the text of the file "lib/part.glsl" it may include, and a
// compile log translated against the line map of the expansion.

#include "FuzzSupport.h"

#include "gpu/Shader.h"

#include <cstdlib>
#include <sys/stat.h>

using namespace Kavren;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::enterScratchDirectory();
    ::mkdir("shaders", 0755);
    ::mkdir("shaders/lib", 0755);
    Fuzz::writeFile("shaders/common.glsl", "float common() { return 1.0; }\n// two lines\n");
    Fuzz::writeFile("shaders/empty.glsl", "");
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> pieces = Fuzz::split(data, size, 3);
    Fuzz::writeFile("shaders/lib/part.glsl", pieces[1]);
    const std::string expanded = expandIncludes("shaders/lib/stage.frag", pieces[0], "shaders/lib/");
    // One line-map entry per line of the expanded text, which ends in "\n".
    std::size_t lines = 0;
    for (char c : expanded)
        lines += c == '\n';
    if (expanded.empty() || expanded.back() != '\n' || includeLineMap.size() != lines)
        std::abort();
    translateInfoLog(pieces[2]);
    return 0;
}
