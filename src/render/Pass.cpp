#include <GL/glew.h>

#include "render/Pass.h"

#include "gpu/GpuProgramRegistry.h"
#include "gpu/TextureRegistry.h"
#include "scene/SceneRegistry.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "render/FrameBufferObject.h"
#include "scene/Scene.h"

#include <iterator>
#include <memory>
#include <vector>

namespace Kavren {

namespace {
const std::vector<std::string> noOutputs;
// The binding of the final pass's program that names the shown texture.
const char* const shownBinding = "output";

std::vector<std::unique_ptr<BasePass>>& passStore()
{
    static std::vector<std::unique_ptr<BasePass>> passes;
    return passes;
}
} // namespace

void keepPassUntilExit(BasePass* pass)
{
    if (pass)
        passStore().emplace_back(pass);
}

GpuProgram* GpuProgramPass::program() const { return GpuProgramRegistry::instance().find(name); }

// An unregistered program has no outputs: the framebuffer is still bound with
// no draw buffers, so the pass renders nothing and the frame goes on.
void GpuProgramPass::beginTarget()
{
    // The viewport is saved by hand rather than on the attribute stack: no
    // attribute push may span the framebuffer change that follows.
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    glViewport(0, 0, width, height);
    GpuProgram* p = program();
    FrameBufferPool::instance().get(width, height)->attachOutputs(p ? p->getOutputs() : noOutputs);
}

void GpuProgramPass::endTarget()
{
    GpuProgram* p = program();
    FrameBufferPool::instance().get(width, height)->detachOutputs(p ? p->getOutputs() : noOutputs);
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
}

void GpuProgramPass::bindProgram()
{
    GpuProgram* p = program();
    if (p && p->getGLSLGpuProgram())
        p->bind();
}

void GpuProgramPass::unbindProgram()
{
    GpuProgram* p = program();
    if (p && p->getGLSLGpuProgram())
        p->unbind();
}

bool GpuProgramPass::clearIfBroken()
{
    GpuProgram* p = program();
    if (!p || !p->getGLSLGpuProgram() || p->getGLSLGpuProgram()->isLinked())
        return false;
    beginTarget();
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    endTarget();
    return true;
}

void GpuProgramQuadPass::apply()
{
    // A program that did not build would leave its outputs holding whatever
    // an earlier pipeline drew there, a plausible picture that is wrong:
    // magenta cannot be mistaken for a result.
    if (clearIfBroken())
        return;
    beginTarget();
    bindProgram();
    drawScreenQuad();
    unbindProgram();
    endTarget();
}

void GpuProgramVertexPass::apply()
{
    Scene* scene = SceneRegistry::instance().current();
    if (!scene)
        return;
    beginTarget();
    scene->draw();
    endTarget();
}

void FinalGpuProgramQuadPass::apply()
{
    bindProgram();
    bindShownTexture();
    // Into the viewer, cleared once at the start of the frame; the quad
    // covers every pixel. The clear colour is left as a quad pass leaves it.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    drawFullScreenQuad();
    unbindProgram();
}

// GLSL reserves the word "output", so no shader can declare the sampler the
// shown texture is filed under, and binding by name skips it. The texture
// goes on the unit its binding owns by rank instead (unit 0 when it is the
// program's only input), where the shader's sampler reads it.
void FinalGpuProgramQuadPass::bindShownTexture()
{
    GpuProgram* p = program();
    if (!p || !p->getGLSLGpuProgram() || p->getGLSLGpuProgram()->getUniformLocation(shownBinding) != -1)
        return;
    const auto& inputs = p->getInputTextures();
    const auto shown = inputs.find(shownBinding);
    if (shown == inputs.end())
        return;
    Texture* texture = TextureRegistry::instance().find(shown->second);
    if (!texture)
        return;
    const int unit = static_cast<int>(std::distance(inputs.begin(), shown));
    glActiveTexture(GL_TEXTURE0 + unit);
    texture->bind();
    glActiveTexture(GL_TEXTURE0);
}

void drawScreenQuad()
{
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawFullScreenQuad();
}

void drawFullScreenQuad()
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-1.0f, -1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

} // namespace Kavren
