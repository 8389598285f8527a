#pragma once

// Passes find their GPU program, output and input textures by name each time
// they run, so programs and textures reloaded under the same names take
// effect on the next frame.

#include <string>
#include <vector>

namespace Kavren {

class GpuProgram;

class BasePass {
public:
    explicit BasePass(const std::string& name)
        : m_name(name)
    {
    }
    // Virtual so the store that keeps passes until exit can release them.
    virtual ~BasePass() = default;
    BasePass(const BasePass&) = delete;
    BasePass& operator=(const BasePass&) = delete;

    virtual void apply() = 0;

    const std::string& name() const { return m_name; }
    // The textures the last apply() drew into: none when it could not draw
    // (no program, a program that did not link, no scene to draw).
    const std::vector<std::string>& written() const { return wrote; }

protected:
    std::string m_name;
    std::vector<std::string> wrote;
};

class ProgramPass : public BasePass {
public:
    using BasePass::BasePass;
};

// A pass that renders into the outputs of the GPU program of its name through
// the pooled framebuffer of its size.
class GpuProgramPass : public ProgramPass {
public:
    explicit GpuProgramPass(const std::string& name)
        : ProgramPass(name)
    {
    }

    // The size of its outputs (at the levels written) when it last ran; the
    // pool's before it ran or when it has none.
    int width() const { return m_width; }
    int height() const { return m_height; }

protected:
    GpuProgram* program() const;
    // The pass renders at its first registered output's size (at the level
    // written): viewport and pooled framebuffer of that size.
    void beginTarget();
    void endTarget();
    void bindProgram();
    void unbindProgram();
    // A program that did not link leaves magenta in the outputs: true then.
    bool clearIfBroken();

    int m_width = 800;
    int m_height = 600;
    int savedViewport[4] = {0, 0, 0, 0};
};

// Runs its program over a screen quad into the program's outputs.
class GpuProgramQuadPass : public GpuProgramPass {
public:
    using GpuProgramPass::GpuProgramPass;
    void apply() override;
};

// Draws the current scene into the outputs of its program; the entities bind
// their materials' programs themselves.
class GpuProgramVertexPass : public GpuProgramPass {
public:
    using GpuProgramPass::GpuProgramPass;
    void apply() override;
};

// Dispatches its compute program: samplers bound as for other programs, the
// program's images bound for load and store, one work group per local size
// of the size texture (a named texture at a level, else the first written
// image at its level) unless the groups are given; a memory barrier follows.
class ComputePass : public ProgramPass {
public:
    explicit ComputePass(const std::string& name, const std::string& sizeTexture = std::string(), int sizeLevel = 0,
                         int groupsX = 0, int groupsY = 0, int groupsZ = 1);
    void apply() override;

    const std::string& sizeTexture() const { return m_sizeTexture; }
    // The work groups of the last dispatch.
    const int* groups() const { return lastGroups; }

private:
    std::string m_sizeTexture;
    int sizeLevel;
    int givenGroups[3];
    int lastGroups[3] = {0, 0, 0};
};

// Fills the mip chain of its program's first output level by level: for
// level k = 1 ... its program runs over a quad at level k's size with the
// output's level k - 1 as the only level it can sample (the uniform
// "In_SourceLevel" says which), as for depth pyramids.
class MipChainPass : public GpuProgramPass {
public:
    // levels 0: as many as the texture holds.
    explicit MipChainPass(const std::string& name, int levels = 0)
        : GpuProgramPass(name)
        , m_levels(levels)
    {
    }
    void apply() override;

    int levels() const { return m_levels; }

private:
    int m_levels;
};

// Draws a screen quad with its program into whatever framebuffer and viewport
// are current: in the frame loop, the viewer's.
class FinalGpuProgramQuadPass : public GpuProgramQuadPass {
public:
    using GpuProgramQuadPass::GpuProgramQuadPass;
    void apply() override;

private:
    void bindShownTexture();
};

// Clears colour (to 0, 0, 0, 0) and depth and draws one counter-clockwise
// quad over [-1, 1]^2 with texture coordinates over [0, 1]^2, under identity
// matrices. The clear colour stays (0, 0, 0, 0).
void drawScreenQuad();
// The same quad without the clear, over whatever the target holds.
void drawFullScreenQuad();

// Effects list passes without owning them: a pass may still be shown by a
// graph window after its pipeline was replaced. Passes made through this
// function live until process exit.
template <class P, class... Arguments>
P* createPass(const std::string& name, Arguments... arguments);
void keepPassUntilExit(BasePass* pass);

template <class P, class... Arguments>
P* createPass(const std::string& name, Arguments... arguments)
{
    P* pass = new P(name, arguments...);
    keepPassUntilExit(pass);
    return pass;
}

} // namespace Kavren
