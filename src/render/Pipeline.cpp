/*
 * Draws a frame by applying the effects in order and then the final pass, with the pass timer and
 * the GPU queries around each, while noting the textures the effects' passes wrote. The free
 * functions inspect pipelines and GPU programs to settle the reference's radius and to explain why
 * a pass or a texture cannot be used. They look programs up by pass or effect name, so that name
 * alone ties a pass to its program. The registry at the end owns pipelines by name and keeps
 * replaced ones alive.
 */
#include "render/Pipeline.h"

#include "render/PassTimer.h"
#include "gpu/GpuProgramRegistry.h"
#include "render/PipelineRegistry.h"
#include "gpu/GpuProgram.h"
#include "render/Pass.h"
#include "render/PassTimings.h"
#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>

namespace Kavren {

void Effect::apply()
{
    for (BasePass* pass : m_passes) {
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
    // A null pass gives an effect with an empty name that draws nothing, as Effect::apply() skips
    // null entries.
    auto* effect = new Effect(pass ? pass->name() : std::string());
    effect->addPass(pass);
    effectList.push_back(effect);
}

void Pipeline::setOutput(const std::string& textureName)
{
    // Does nothing while no program "output" is registered. Since the program is shared, the
    // latest call decides the texture for every pipeline.
    if (GpuProgram* output = GpuProgramRegistry::instance().find("output"))
        output->setInputTexture("output", textureName);
}

void Pipeline::apply()
{
    PassTimer& timer = PassTimer::instance();
    // Timer queries sit inside the pass timer's fences.
    PassTimings& timings = PassTimings::instance();
    written.clear();
    for (Effect* effect : effectList) {
        if (!effect)
            continue;
        // The timer's begin() finishes earlier GL work first, so it is not charged to this effect.
        // The timer keeps its figures by name: of two effects with one name, only the later figure
        // remains.
        timer.begin(effect->name());
        timings.beginPass(effect->name());
        effect->apply();
        timings.endPass(effect->name());
        timer.end(effect->name());
        // Kept in order of first write: passes writing A, B and A again leave A, B. The final pass
        // is not included.
        for (const BasePass* pass : effect->passes())
            if (pass)
                for (const std::string& texture : pass->written())
                    if (!wrote(texture))
                        written.push_back(texture);
    }
    timer.begin("final output");
    timings.beginPass("final output");
    final->apply();
    timings.endPass("final output");
    timer.end("final output");
}

bool Pipeline::wrote(const std::string& texture) const
{
    return std::find(written.begin(), written.end(), texture) != written.end();
}

namespace {

const GLSLGpuProgramParameter<float>* floatUniform(const std::string& program, const std::string& uniform)
{
    const GpuProgram* p = GpuProgramRegistry::instance().find(program);
    // Null when the program or the uniform is missing, or when the uniform has another type;
    // dynamic_cast passes a null pointer through.
    return p ? dynamic_cast<const GLSLGpuProgramParameter<float>*>(p->getParameter(uniform)) : nullptr;
}

} // namespace

float referenceRadius(const ReferenceSource& source, std::string& note)
{
    note.clear();
    if (source.follows.empty())
        return source.radius;
    // "ssao.radius" splits at index 4 into program "ssao" and uniform "radius"; without a dot
    // there is nothing to look up and the element's own radius is used.
    const std::size_t dot = source.follows.find('.');
    const auto* uniform = dot == std::string::npos
                              ? nullptr
                              : floatUniform(source.follows.substr(0, dot), source.follows.substr(dot + 1));
    if (!uniform) {
        note = "the reference follows " + source.follows + ", which is no float uniform; it keeps its radius " +
               std::to_string(source.radius);
        return source.radius;
    }
    // The negated test also catches NaN, which fails every ordered comparison; infinity needs the
    // second test.
    if (!(uniform->getValue() > 0.0f) || !std::isfinite(uniform->getValue())) {
        note = "the reference follows " + source.follows + " = " + Platform::numberText(uniform->getValue()) +
               ", no radius; it keeps its radius " + Platform::numberText(source.radius);
        return source.radius;
    }
    return uniform->getValue();
}

std::vector<std::string> radiusMismatches(const Pipeline& pipeline, float radius)
{
    std::vector<std::string> notes;
    for (const Effect* effect : pipeline.effects()) {
        if (!effect)
            continue;
        const auto* uniform = floatUniform(effect->name(), "radius");
        if (uniform && uniform->getValue() != radius) {
            notes.push_back(effect->name() + ".radius = " + Platform::numberText(uniform->getValue()) +
                            ", the reference's radius " + Platform::numberText(radius));
        }
    }
    return notes;
}

std::string unwrittenTexture(const Pipeline* pipeline, const std::string& texture)
{
    if (pipeline && pipeline->wrote(texture))
        return std::string();
    bool someProgramWrites = false;
    for (const auto& entry : GpuProgramRegistry::instance())
        if (entry.second) {
            const std::vector<std::string>& outputs = entry.second->getOutputs();
            someProgramWrites =
                someProgramWrites || std::find(outputs.begin(), outputs.end(), texture) != outputs.end();
            // Image stores count as writes beside the declared outputs; bindings that only read do
            // not.
            for (const ImageBinding& image : entry.second->images())
                someProgramWrites = someProgramWrites || (image.writes() && image.texture == texture);
        }
    if (!someProgramWrites)
        return std::string();
    return "no pass of pipeline \"" + (pipeline ? pipeline->name() : std::string()) + "\" wrote " + texture +
           " in the measured frame";
}

std::string passProblem(const std::string& passName)
{
    // Each step needs the one before: the program must exist, then have shaders, and only then can
    // its link state be asked.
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
        std::string reason = passProblem(pass->name());
        if (!reason.empty())
            problems.push_back(PassProblem{pass->name(), std::move(reason)});
    };
    for (const Effect* effect : pipeline.effects())
        if (effect)
            for (const BasePass* pass : effect->passes())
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
    // The current pointer is not moved to the new pipeline: a replaced one stays current until
    // setCurrent() is called.
    if (Pipeline* previous = pipelines.put(name, pipeline))
        replaced.push_back(previous);
    return pipeline;
}

void PipelineRegistry::clear()
{
    for (const auto& entry : pipelines) {
        // Reset before the deletion, so current() does not return a deleted pipeline. A current
        // pipeline that was replaced is not in this map and stays alive.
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
