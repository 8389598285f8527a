#include "render/ParameterValues.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "platform/Numbers.h"
#include "render/DescriptionFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Kavren {

namespace {

bool parseCount(const std::string& text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > 1000000)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

bool setDeclaredValue(const std::string& key, const std::string& value, std::string& error)
{
    const std::size_t dot = key.find('.');
    GpuProgram* program = dot == std::string::npos ? nullptr : GpuProgramRegistry::instance().find(key.substr(0, dot));
    std::vector<std::string> valid;
    for (const auto& entry : GpuProgramRegistry::instance()) {
        if (!entry.second)
            continue;
        for (const DeclaredParameter& p : entry.second->getDeclaredParameters()) {
            if (p.kind == DeclaredParameter::SamplePattern)
                for (const char* part : {"x", "y", "z", "w", "patternsize"})
                    valid.push_back(entry.first + "." + p.name + "." + part);
            else
                valid.push_back(entry.first + "." + p.name);
        }
    }
    auto refuse = [&](const std::string& why) {
        error = why + "; valid names:";
        for (const std::string& name : valid)
            error += " " + name;
        return false;
    };
    if (!program)
        return refuse("--set " + key + ": no such GPU program");
    const std::string rest = key.substr(dot + 1);
    for (const DeclaredParameter& p : program->getDeclaredParameters()) {
        if (p.kind == DeclaredParameter::SamplePattern) {
            if (rest.compare(0, p.name.size() + 1, p.name + ".") != 0)
                continue;
            const std::string part = rest.substr(p.name.size() + 1);
            int n = 0;
            if (!parseCount(value, n))
                return refuse("--set " + key + "=" + value + ": not a count from 1");
            DeclaredParameter changed = p;
            if (part == "patternsize")
                changed.patternSize = n;
            else if (part.size() == 1 && std::strchr("xyzw", part[0]))
                changed.counts[std::strchr("xyzw", part[0]) - "xyzw"] = n;
            else
                return refuse("--set " + key + ": no such pattern value");
            generateDeclaredPattern(*program, changed.name, changed.binding, changed.patternSize, changed.counts);
            program->declareParameter(changed); // the next setting of this row starts from here
            return true;
        }
        if (p.name != rest)
            continue;
        switch (p.kind) {
        case DeclaredParameter::Float: {
            float f = 0.0f;
            if (Platform::parseFloat(value.c_str(), f) != static_cast<int>(value.size()))
                return refuse("--set " + key + "=" + value + ": not a number");
            program->setParameter(rest, f);
            return true;
        }
        case DeclaredParameter::Int: {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || n < INT32_MIN || n > INT32_MAX)
                return refuse("--set " + key + "=" + value + ": not an integer");
            program->setParameter(rest, static_cast<int>(n));
            return true;
        }
        case DeclaredParameter::Bool:
            if (value != "0" && value != "1" && value != "true" && value != "false")
                return refuse("--set " + key + "=" + value + ": not 0, 1, true or false");
            program->setParameter(rest, value == "1" || value == "true");
            return true;
        case DeclaredParameter::SamplePattern:
            break;
        }
    }
    return refuse("--set " + key + ": no such declared parameter");
}

} // namespace Kavren
