#pragma once

// Passes find their GPU program, output and input textures by name each time
// they run, so programs and textures reloaded under the same names take
// effect on the next frame.

#include <string>

namespace Kavren {

class GpuProgram;

class BasePass {
public:
    explicit BasePass(const std::string& name) : name(name) {}
    // Virtual so the store that keeps passes until exit can release them.
    virtual ~BasePass() = default;
    BasePass(const BasePass&) = delete;
    BasePass& operator=(const BasePass&) = delete;

    virtual void apply() = 0;

    const std::string& getName() const { return name; }

protected:
    std::string name;
};

class ProgramPass : public BasePass {
public:
    using BasePass::BasePass;
};

// A pass that renders into the outputs of the GPU program of its name through
// the pooled framebuffer of its size.
class GpuProgramPass : public ProgramPass {
public:
    explicit GpuProgramPass(const std::string& name) : ProgramPass(name) {}

    int getWidth() const { return width; }
    int getHeight() const { return height; }

protected:
    GpuProgram* program() const;
    void beginTarget();
    void endTarget();
    void bindProgram();
    void unbindProgram();
    // A program that did not link leaves magenta in the outputs: true then.
    bool clearIfBroken();

    int width = 800;
    int height = 600;

private:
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
template <class P>
P* createPass(const std::string& name);
void keepPassUntilExit(BasePass* pass);

template <class P>
P* createPass(const std::string& name)
{
    P* pass = new P(name);
    keepPassUntilExit(pass);
    return pass;
}

} // namespace Kavren
