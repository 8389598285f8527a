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

// Reads `source`, writes the values into every declaration of their
// programs and saves the result as `target` (which may be `source`). An
// attribute whose text already reads as the value is left as written.
bool writeValues(const std::string& source, const std::string& target, const ValuesByProgram& values);

// Writes into the declaring files of `folder`; the written files are listed.
bool saveValues(const std::string& folder, const ValuesByProgram& values, std::vector<std::string>* written);
// Copies every file of `folder` into `target` (a new or empty folder) and
// writes the values into the copies of the declaring files.
bool saveFolderAs(const std::string& folder, const std::string& target, const ValuesByProgram& values);

// The shortest decimal text that reads back as exactly this float, written
// with '.' whatever the locale.
std::string floatText(float value);

} // namespace Kavren
