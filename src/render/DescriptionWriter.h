#pragma once

// Writes tuned values back into the description files that declare them:
// parameter values, input bindings and sample-pattern counts of GPU
// programs. Every other element, attribute and comment of a file stays.

#include <map>
#include <string>
#include <vector>

namespace Kavren {

struct PatternValues {
    int patternSize = 0;
    int counts[4] = {0, 0, 0, 0}; // x, y, z, w
};

struct ProgramValues {
    std::map<std::string, float> floats;
    std::map<std::string, bool> bools;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> inputs; // binding name -> texture name
    std::map<std::string, PatternValues> patterns;
};

using ValuesByProgram = std::map<std::string, ProgramValues>;

// The description files (XML files directly in the folder, in byte-wise
// order) that declare at least one of the programs.
std::vector<std::string> filesDeclaring(const std::string& folder, const ValuesByProgram& values);

// The names of the GPU programs a description file declares, in its order.
std::vector<std::string> programsDeclaredIn(const std::string& path);

// Reads `source`, writes the values into every declaration of their
// programs and saves the result as `target` (which may be `source`),
// atomically. Only the values that changed are replaced, in the file's own
// text: every other byte stays as written, and an attribute whose text
// already reads as the value is left alone. A file that needs no change is
// not written at all.
bool writeValues(const std::string& source, const std::string& target, const ValuesByProgram& values);

// Writes into the declaring files of `folder`; the written files are listed.
bool saveValues(const std::string& folder, const ValuesByProgram& values, std::vector<std::string>* written);
// Copies `folder` into `target` (a new or empty folder, outside `folder`)
// and writes the values into the copies of the declaring files. Links are
// copied as links and never followed; pipes, sockets and devices are skipped
// and named; on any failure nothing of the copy is left.
bool saveFolderAs(const std::string& folder, const std::string& target, const ValuesByProgram& values);

// The shortest decimal text that reads back as exactly this float, written
// with '.' whatever the locale.
std::string floatText(float value);

} // namespace Kavren
