/*
 * Applies one textual setting to a declared parameter of a GPU program. The key is split at its
 * first dot, the program is looked up in the registry, and the matching declaration decides
 * whether a plain or a pattern setter takes over. Both setters check the text completely before
 * they touch the program. An accepted pattern value is also written back into the declaration, so
 * successive settings of one row build on each other.
 */
#include "render/ParameterValues.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "platform/Numbers.h"
#include "render/DescriptionFile.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

namespace Kavren {

namespace {

// Decimal numbers only: strtod would also take "nan", "inf" and hex.
bool parseDecimal(const std::string& text, double& value)
{
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    // The parse must reach the end of the text, so characters that are allowed but misplaced, as
    // in "1.5-2", are refused.
    return Platform::parseDouble(text.c_str(), value) == static_cast<int>(text.size()) && std::isfinite(value);
}

std::string shown(double v)
{
    std::ostringstream text;
    // Keeps '.' as the decimal point and leaves out digit grouping, whatever the global locale is.
    text.imbue(std::locale::classic());
    text << v;
    return text.str();
}

std::string rangeText(double low, double high) { return shown(low) + " … " + shown(high); }

std::string validNames()
{
    std::string names;
    for (const auto& entry : GpuProgramRegistry::instance()) {
        if (!entry.second)
            continue;
        for (const DeclaredParameter& p : entry.second->declaredParameters()) {
            // A pattern row takes no value itself, so its five settable parts are listed instead.
            if (p.kind == DeclaredParameter::SamplePattern)
                for (const char* part : {"x", "y", "z", "w", "patternsize"})
                    names += " " + entry.first + "." + p.name + "." + part;
            else
                names += " " + entry.first + "." + p.name;
        }
    }
    return names;
}

// PROGRAM.ROW.PART=N: the row's pattern regenerated, when the shaders can
// read every sample of it.
bool setPatternValue(GpuProgram& program, const DeclaredParameter& p, const std::string& part, const std::string& key,
                     const std::string& value, std::string& error)
{
    const bool size = part == "patternsize";
    // The length is tested first, so an empty part never reaches part[0] and "xy" is not taken for
    // "x".
    if (!size && !(part.size() == 1 && std::strchr("xyzw", part[0]))) {
        error = "--set " + key + ": no such pattern value; valid names:" + validNames();
        return false;
    }
    const double high = size ? 5000.0 : patternCountMaximum;
    double n = 0.0;
    if (!parseDecimal(value, n) || n != std::floor(n) || n < 1.0 || n > high) {
        error = "--set " + key + "=" + value + ": not a whole number within " + rangeText(1.0, high);
        return false;
    }
    // Changes go into a copy, so a refusal below leaves the declaration untouched.
    DeclaredParameter changed = p;
    if (size)
        changed.patternSize = static_cast<int>(n);
    else
        changed.counts[std::strchr("xyzw", part[0]) - "xyzw"] = static_cast<int>(n);
    // The new count is multiplied with the row's current other three: z=2 on counts 4, 4, 1, 1
    // gives 32. The order of settings therefore matters, since raising one count before lowering
    // another can be refused although the final product would fit.
    const long long samples =
        static_cast<long long>(changed.counts[0]) * changed.counts[1] * changed.counts[2] * changed.counts[3];
    const int usable = usableSamplesPerPixel(changed.patternSize);
    if (samples > usable) {
        error = "--set " + key + "=" + value + ": " + std::to_string(samples) +
                " samples per pixel (x * y * z * w), the shaders use 1 … " + std::to_string(usable) +
                " with pattern size " + std::to_string(changed.patternSize);
        return false;
    }
    generateDeclaredPattern(program, changed.name, changed.binding, changed.patternSize, changed.counts);
    program.redeclareParameter(changed); // the next setting of this row starts from here
    return true;
}

bool setPlainValue(GpuProgram& program, const DeclaredParameter& p, const std::string& key, const std::string& value,
                   std::string& error)
{
    double low = 0.0, high = 0.0;
    parameterRange(p, low, high);
    if (p.kind == DeclaredParameter::Bool) {
        if (value != "0" && value != "1" && value != "true" && value != "false") {
            error = "--set " + key + "=" + value + ": not 0, 1, true or false";
            return false;
        }
        program.setParameter(p.name, value == "1" || value == "true");
        return true;
    }
    double v = 0.0;
    const bool whole = p.kind == DeclaredParameter::Int;
    // The test is on the number, not its spelling: for an integer "1e2" passes as 100 and "2.5" is
    // refused. The later cast to int thus drops no fraction.
    if (!parseDecimal(value, v) || (whole && v != std::floor(v)) || v < low || v > high) {
        error = "--set " + key + "=" + value + ": not " + (whole ? "a whole number" : "a number") + " within " +
                rangeText(low, high);
        return false;
    }
    if (whole)
        program.setParameter(p.name, static_cast<int>(v));
    else
        program.setParameter(p.name, static_cast<float>(v));
    return true;
}

} // namespace

bool setDeclaredValue(const std::string& key, const std::string& value, std::string& error)
{
    // For "P.row.x" the program is "P" and the rest "row.x"; a key without a dot ends in the
    // unknown-program error.
    const std::size_t dot = key.find('.');
    GpuProgram* program = dot == std::string::npos ? nullptr : GpuProgramRegistry::instance().find(key.substr(0, dot));
    if (!program) {
        error = "--set " + key + ": no such GPU program; valid names:" + validNames();
        return false;
    }
    const std::string rest = key.substr(dot + 1);
    for (const DeclaredParameter& p : program->declaredParameters()) {
        // The dot is part of the comparison, so row "ab" does not claim "abc.x". A match returns
        // at once, and the loop does not go on after the row has been redeclared.
        if (p.kind == DeclaredParameter::SamplePattern && rest.compare(0, p.name.size() + 1, p.name + ".") == 0)
            return setPatternValue(*program, p, rest.substr(p.name.size() + 1), key, value, error);
        if (p.kind != DeclaredParameter::SamplePattern && p.name == rest)
            return setPlainValue(*program, p, key, value, error);
    }
    error = "--set " + key + ": no such declared parameter; valid names:" + validNames();
    return false;
}

} // namespace Kavren
