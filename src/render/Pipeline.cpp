#include "render/Pipeline.h"

#include "render/PassTimer.h"
#include "gpu/GpuProgramRegistry.h"
#include "render/PipelineRegistry.h"
#include "gpu/GpuProgram.h"
#include "render/Pass.h"
#include "render/PassTimings.h"

#include <algorithm>

namespace Kavren {

void Effect::apply()
{
    for (BasePass* pass : passes) {
        if (pass)
            pass->apply();
    }
}

namespace {
unsigned long long nextPipelineSerial = 0;
} // namespace

Pipeline::Pipeline(const std::string& name)
    : pipelineName(name)
    , final(new FinalGpuProgramQuadPass("output"))
    , pipelineSerial(++nextPipelineSerial)
{
}

Pipeline::~Pipeline()
{
    for (Effect* effect : effectList)
        delete effect;
    delete final;
}

void Pipeline::addPass(BasePass* pass)
{
    auto* effect = new Effect(pass ? pass->getName() : std::string());
    effect->addPass(pass);
    effectList.push_back(effect);
}

void Pipeline::setOutput(const std::string& textureName)
{
    if (GpuProgram* output = GpuProgramRegistry::instance().find("output"))
        output->setInputTexture("output", textureName);
}

void Pipeline::apply()
{
    PassTimer& timer = PassTimer::instance();
    // Timer queries sit inside the pass timer's fences.
    PassTimings& timings = PassTimings::instance();
    for (Effect* effect : effectList) {
        if (!effect)
            continue;
        timer.begin(effect->getName());
        timings.beginPass(effect->getName());
        effect->apply();
        timings.endPass(effect->getName());
        timer.end(effect->getName());
    }
    timer.begin("final output");
    timings.beginPass("final output");
    final->apply();
    timings.endPass("final output");
    timer.end("final output");
}

std::string passProblem(const std::string& passName)
{
    const GpuProgram* program = GpuProgramRegistry::instance().find(passName);
    if (!program)
        return "GPU program \"" + passName + "\" does not exist";
    const GLSLGpuProgram* glsl = program->getGLSLGpuProgram();
    if (!glsl)
        return "GPU program \"" + passName + "\" has no shaders";
    return glsl->isLinked() ? std::string() : glsl->failure();
}

std::vector<PassProblem> passProblems(const Pipeline& pipeline)
{
    std::vector<PassProblem> problems;
    auto check = [&](const BasePass* pass) {
        if (!pass)
            return;
        std::string reason = passProblem(pass->getName());
        if (!reason.empty())
            problems.push_back(PassProblem{pass->getName(), std::move(reason)});
    };
    for (const Effect* effect : pipeline.effects())
        if (effect)
            for (const BasePass* pass : effect->getPasses())
                check(pass);
    check(pipeline.finalPass());
    return problems;
}

PipelineRegistry& PipelineRegistry::instance()
{
    static PipelineRegistry registry;
    return registry;
}

Pipeline* PipelineRegistry::create(const std::string& name)
{
    if (name.empty())
        return nullptr;
    auto* pipeline = new Pipeline(name);
    if (Pipeline* previous = pipelines.put(name, pipeline))
        replaced.push_back(previous);
    return pipeline;
}

void PipelineRegistry::clear()
{
    for (const auto& entry : pipelines) {
        if (entry.second == currentPipeline)
            currentPipeline = nullptr;
    }
    pipelines.deleteAll();
}

PipelineRegistry::~PipelineRegistry()
{
    pipelines.deleteAll();
    for (Pipeline* pipeline : replaced)
        delete pipeline;
}

} // namespace Kavren
