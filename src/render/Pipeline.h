#pragma once

// A pipeline renders a frame as a sequence of effects, each a list of passes,
// then draws the texture it chose to show through its final pass.

#include <string>
#include <vector>

namespace Kavren {

class BasePass;
class FinalGpuProgramQuadPass;

class Effect {
public:
    explicit Effect(const std::string& name)
        : m_name(name)
    {
    }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // The passes are not owned.
    void addPass(BasePass* pass) { m_passes.push_back(pass); }
    void apply();

    const std::string& name() const { return m_name; }
    const std::vector<BasePass*>& passes() const { return m_passes; }

private:
    std::string m_name;
    std::vector<BasePass*> m_passes;
};

// The G-buffer textures a ray-traced reference of the pipeline's view reads,
// from a "reference" element of its compositor, and the reference's settings.
struct ReferenceSource {
    std::string position;
    std::string normal;
    // Positions and normals in view space (the bundled G-buffer) or in world space.
    bool viewSpace = true;
    float radius = 0.12f;
    // "program.uniform": the radius is that float uniform's value when the
    // reference is traced (see referenceRadius), so the reference moves with
    // the technique it is compared with.
    std::string follows;
    int rays = 256;
    bool falloff = false;

    bool declared() const { return !position.empty() && !normal.empty(); }
};

class Pipeline {
public:
    explicit Pipeline(const std::string& name);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Appends a one-pass effect named like the pass.
    void addPass(BasePass* pass);
    // The final pass's sampler "output" shows that texture; the GPU program
    // "output" is shared by every pipeline.
    void setOutput(const std::string& textureName);
    // Every effect, then the final pass, each bracketed by the pass timer.
    void apply();

    const std::vector<Effect*>& effects() const { return effectList; }
    FinalGpuProgramQuadPass* finalPass() const { return final; }
    const std::string& name() const { return pipelineName; }
    // Unique in the process: a pipeline made where a deleted one lived is
    // still another pipeline.
    unsigned long long serial() const { return pipelineSerial; }
    // Frames of the Halton(2, 3) jitter sequence the pipeline asks for (8 or
    // 16), 0 for none.
    void setJitterSamples(int samples) { jitter = samples; }
    int jitterSamples() const { return jitter; }
    void setReferenceSource(const ReferenceSource& source) { reference = source; }
    const ReferenceSource& referenceSource() const { return reference; }
    // The textures its passes drew into in its last apply(), in order.
    const std::vector<std::string>& writtenTextures() const { return written; }
    bool wrote(const std::string& texture) const;

private:
    std::vector<Effect*> effectList;
    std::vector<std::string> written;
    std::string pipelineName;
    FinalGpuProgramQuadPass* final = nullptr;
    ReferenceSource reference;
    int jitter = 0;
    unsigned long long pipelineSerial;
};

// The radius the reference traces with: the followed uniform's value when
// there is one (a float above 0), else the element's radius; `note` says
// why a followed uniform could not be used (empty otherwise).
float referenceRadius(const ReferenceSource& source, std::string& note);

// The float "radius" uniforms of the pipeline's passes that differ from
// `radius`, as "program.radius = value" notes: the figures then compare
// occlusion within two different distances.
std::vector<std::string> radiusMismatches(const Pipeline& pipeline, float radius);

// Why a metric must not read `texture` after `pipeline`'s last frame, as a
// message naming both: no pass of it wrote the texture, though some GPU
// program writes it (so it holds what another pipeline or an earlier frame
// left). Empty when a pass of the pipeline wrote it, or when no program
// writes it at all (a texture from a file, the ray-traced reference).
std::string unwrittenTexture(const Pipeline* pipeline, const std::string& texture);

// A pass that cannot render what it should, and why.
struct PassProblem {
    std::string pass;
    std::string reason;
};

// Why the pass of that name cannot render: its GPU program does not exist,
// or did not compile or link. Empty when it can.
std::string passProblem(const std::string& passName);
// The problems of the pipeline's passes (its final pass included), in order.
std::vector<PassProblem> passProblems(const Pipeline& pipeline);

} // namespace Kavren
