/*
 * One map shared by the whole process: the create calls fill it, find and the iterators read it,
 * and destroyAll can empty it before the destructor does so at exit.
 */
#pragma once

// The GPU programs by name; owns them until the tear-down.

#include "platform/Registry.h"

#include <string>

namespace Kavren {

class GpuProgram;
class GLSLGpuProgram;

class GpuProgramRegistry {
public:
    static GpuProgramRegistry& instance();

    // Gives the GLSL program inside the stored wrapper; the registry keeps ownership, so callers
    // must not delete it.
    GLSLGpuProgram* create(const std::string& name, const std::string& vertexFile, const std::string& fragmentFile,
                           const std::string& geometryFile);
    // A compute program under that name.
    GLSLGpuProgram* createCompute(const std::string& name, const std::string& computeFile);
    GpuProgram* find(const std::string& name) const { return programs.find(name); }
    void destroyAll();

    NameMap<GpuProgram>::const_iterator begin() const { return programs.begin(); }
    NameMap<GpuProgram>::const_iterator end() const { return programs.end(); }
    std::size_t size() const { return programs.size(); }

private:
    GpuProgramRegistry() = default;
    ~GpuProgramRegistry();

    NameMap<GpuProgram> programs;
};

} // namespace Kavren
