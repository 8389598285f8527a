/*
 * Builds shader programs from their source files and keeps them under a name. Both create calls
 * load a GLSL program, wrap it in a GpuProgram and store the wrapper, but hand back the inner GLSL
 * program.
 */
#include "gpu/GpuProgramRegistry.h"
#include "gpu/GpuProgram.h"

namespace Kavren {

GpuProgramRegistry& GpuProgramRegistry::instance()
{
    // Built on the first call and destroyed at program exit, which is when the destructor runs.
    static GpuProgramRegistry registry;
    return registry;
}

GpuProgramRegistry::~GpuProgramRegistry()
{
    // Whatever the tear-down did not destroy goes now; with no context left
    // the GL deletions are no-ops.
    programs.deleteAll();
}

GLSLGpuProgram* GpuProgramRegistry::create(const std::string& name, const std::string& vertexFile,
                                           const std::string& fragmentFile, const std::string& geometryFile)
{
    auto* glslProgram = new GLSLGpuProgram(name);
    glslProgram->loadShaders(vertexFile, fragmentFile, geometryFile);
    auto* program = new GpuProgram();
    program->setGLSLGpuProgram(glslProgram);
    // Deletes the wrapper this name held before, so creating under a used name ends the life of
    // the older program.
    delete programs.put(name, program);
    return glslProgram;
}

GLSLGpuProgram* GpuProgramRegistry::createCompute(const std::string& name, const std::string& computeFile)
{
    auto* glslProgram = new GLSLGpuProgram(name);
    glslProgram->loadComputeShader(computeFile);
    auto* program = new GpuProgram();
    program->setGLSLGpuProgram(glslProgram);
    delete programs.put(name, program);
    return glslProgram;
}

void GpuProgramRegistry::destroyAll() { programs.deleteAll(); }

} // namespace Kavren
