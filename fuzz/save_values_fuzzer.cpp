// Saving tuned values into a description file's own text: the input is the
// file. Whatever it holds, the save must not crash, must leave a file that
// parses whenever the input parsed, and saving the same values again must
// change nothing (the edits are exactly the values, found where they stand).

#include "FuzzSupport.h"

#include "render/DescriptionWriter.h"

#include <tinyxml.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Kavren;

namespace {

std::string readBack(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool parses(const std::string& text)
{
    TiXmlDocument document;
    document.Parse(text.c_str());
    return !document.Error();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::enterScratchDirectory();
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = "data/programs.xml";
    Fuzz::writeFile(path, input);
    // Every program the file declares gets a changed value of each kind, a
    // rebinding, a new binding and a pattern.
    ValuesByProgram values;
    for (const std::string& name : programsDeclaredIn(path)) {
        ProgramValues& v = values[name];
        v.floats = {{"k", 2.5f}, {"radius", 0.37f}};
        v.bools = {{"on", true}};
        v.ints = {{"n", 7}};
        v.inputs = {{"source", "a&b\"c"}, {"added", "tex"}};
        v.patterns["samples"] = PatternValues{4, {8, 1, 1, 1}};
    }
    if (values.empty() || !writeValues(path, path, values))
        return 0;
    const std::string once = readBack(path);
    if (parses(input) && !parses(once))
        std::abort();
    if (!writeValues(path, path, values) || readBack(path) != once)
        std::abort();
    return 0;
}
