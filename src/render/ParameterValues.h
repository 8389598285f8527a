#pragma once

// A declared parameter's value from text, as "--set PROGRAM.NAME=VALUE" and
// sweeps give it: typed by the declaration; sample-pattern rows as
// PROGRAM.ROW.x=64 (x, y, z, w or patternsize), regenerating the pattern.
// Only what renders as written is taken: decimal numbers within the
// parameter's range (parameterRange), whole numbers for integers and
// pattern values, patterns of no more samples than the shaders read.

#include <string>

namespace Kavren {

// False with the reason (and every valid name) in error; nothing changes then.
bool setDeclaredValue(const std::string& key, const std::string& value, std::string& error);

} // namespace Kavren
