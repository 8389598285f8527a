#include <GL/glew.h>

#include "render/Pass.h"

#include "gpu/GpuProgramRegistry.h"
#include "gpu/TextureRegistry.h"
#include "scene/SceneRegistry.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "render/FrameBufferObject.h"
#include "scene/Scene.h"

#include <algorithm>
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

GpuProgram* GpuProgramPass::program() const { return GpuProgramRegistry::instance().find(m_name); }

namespace {
const std::vector<int> noLevels;

// The size of the first registered output at its level, if any.
bool outputSize(const GpuProgram& program, int& width, int& height)
{
    const std::vector<std::string>& outputs = program.getOutputs();
    const std::vector<int>& levels = program.outputLevels();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Texture* texture = TextureRegistry::instance().find(outputs[i]);
        if (!texture || texture->width() <= 0 || texture->height() <= 0)
            continue;
        const int level = i < levels.size() ? levels[i] : 0;
        width = texture->levelWidth(level);
        height = texture->levelHeight(level);
        return true;
    }
    return false;
}
} // namespace

// An unregistered program has no outputs: the framebuffer is still bound with
// no draw buffers, so the pass renders nothing and the frame goes on.
void GpuProgramPass::beginTarget()
{
    // The viewport is saved by hand rather than on the attribute stack: no
    // attribute push may span the framebuffer change that follows.
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    GpuProgram* p = program();
    if (!p || !outputSize(*p, m_width, m_height)) {
        m_width = FrameBufferObject::defaultWidth;
        m_height = FrameBufferObject::defaultHeight;
    }
    glViewport(0, 0, m_width, m_height);
    FrameBufferPool::instance()
        .get(m_width, m_height)
        ->attachOutputs(p ? p->getOutputs() : noOutputs, p ? p->outputLevels() : noLevels);
}

void GpuProgramPass::endTarget()
{
    GpuProgram* p = program();
    FrameBufferPool::instance()
        .get(m_width, m_height)
        ->detachOutputs(p ? p->getOutputs() : noOutputs, p ? p->outputLevels() : noLevels);
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
}

ComputePass::ComputePass(const std::string& name, const std::string& sizeTexture, int sizeLevel, int groupsX,
                         int groupsY, int groupsZ)
    : ProgramPass(name)
    , m_sizeTexture(sizeTexture)
    , sizeLevel(sizeLevel)
    , givenGroups{groupsX, groupsY, groupsZ}
{
}

void ComputePass::apply()
{
    GpuProgram* p = GpuProgramRegistry::instance().find(m_name);
    GLSLGpuProgram* glsl = p ? p->getGLSLGpuProgram() : nullptr;
    lastGroups[0] = lastGroups[1] = lastGroups[2] = 0;
    wrote.clear();
    if (!p || !glsl)
        return;
    const std::vector<ImageBinding>& images = p->images();
    if (!glsl->isLinked() || !glsl->isCompute()) {
        // As a quad pass that did not build: magenta, never last frame's picture.
        static const float magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
        if (!glClearTexImage)
            return;
        for (const ImageBinding& image : images)
            if (const Texture* texture = image.writes() ? TextureRegistry::instance().find(image.texture) : nullptr)
                if (texture->id() != 0 && image.level < texture->levelCount())
                    glClearTexImage(texture->id(), image.level, GL_RGBA, GL_FLOAT, magenta);
        return;
    }

    int width = 1, height = 1;
    const Texture* sized = m_sizeTexture.empty() ? nullptr : TextureRegistry::instance().find(m_sizeTexture);
    int sizedLevel = sizeLevel;
    for (const ImageBinding& image : images) {
        if (sized || !m_sizeTexture.empty())
            break;
        if (image.writes() && (sized = TextureRegistry::instance().find(image.texture)))
            sizedLevel = image.level;
    }
    if (sized) {
        width = sized->levelWidth(sizedLevel);
        height = sized->levelHeight(sizedLevel);
    }
    const int* local = glsl->localSize();
    lastGroups[0] = givenGroups[0] > 0 ? givenGroups[0] : (width + local[0] - 1) / std::max(1, local[0]);
    lastGroups[1] = givenGroups[1] > 0 ? givenGroups[1] : (height + local[1] - 1) / std::max(1, local[1]);
    lastGroups[2] = std::max(1, givenGroups[2]);

    p->bind();
    p->bindImages();
    glDispatchCompute(static_cast<GLuint>(lastGroups[0]), static_cast<GLuint>(lastGroups[1]),
                      static_cast<GLuint>(lastGroups[2]));
    // Whatever reads the images next (samplers, framebuffers, read-back)
    // sees the stores.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    for (std::size_t unit = 0; unit < images.size(); ++unit)
        glBindImageTexture(static_cast<GLuint>(unit), 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
    p->unbind();

    for (const ImageBinding& image : images) {
        if (!image.writes())
            continue;
        Texture* texture = TextureRegistry::instance().find(image.texture);
        if (!texture)
            continue;
        if (std::find(wrote.begin(), wrote.end(), image.texture) == wrote.end())
            wrote.push_back(image.texture);
        // Only a texture written at its base level alone has its mipmaps made.
        const bool levelByLevel = std::any_of(images.begin(), images.end(), [&](const ImageBinding& other) {
            return other.writes() && other.texture == image.texture && other.level != 0;
        });
        if (image.level == 0 && !levelByLevel)
            texture->generateMipmap();
    }
}

void MipChainPass::apply()
{
    GpuProgram* p = program();
    wrote.clear();
    if (!p || p->getOutputs().empty() || !p->getGLSLGpuProgram() || !p->getGLSLGpuProgram()->isLinked())
        return;
    Texture* texture = TextureRegistry::instance().find(p->getOutputs().front());
    if (!texture || texture->id() == 0)
        return;
    const int count = m_levels > 0 ? std::min(m_levels, texture->levelCount()) : texture->levelCount();
    static const std::string sourceLevelName("In_SourceLevel");
    const std::vector<std::string> target{texture->name()};
    glGetIntegerv(GL_VIEWPORT, savedViewport);
    for (int level = 1; level < count; ++level) {
        // Only the level above can be sampled while this one is attached:
        // no feedback loop.
        glBindTexture(GL_TEXTURE_2D, texture->id());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level - 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level - 1);
        glBindTexture(GL_TEXTURE_2D, 0);
        p->setParameter(sourceLevelName, level - 1);
        m_width = texture->levelWidth(level);
        m_height = texture->levelHeight(level);
        glViewport(0, 0, m_width, m_height);
        FrameBufferObject* framebuffer = FrameBufferPool::instance().get(m_width, m_height);
        const std::vector<int> targetLevel{level};
        framebuffer->attachOutputs(target, targetLevel);
        bindProgram();
        drawScreenQuad();
        unbindProgram();
        framebuffer->detachOutputs(target, targetLevel);
    }
    glBindTexture(GL_TEXTURE_2D, texture->id());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    wrote.push_back(texture->name());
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
    wrote.clear();
    if (clearIfBroken())
        return;
    beginTarget();
    bindProgram();
    drawScreenQuad();
    unbindProgram();
    endTarget();
    GpuProgram* p = program();
    if (p && p->getGLSLGpuProgram())
        wrote = p->getOutputs();
}

void GpuProgramVertexPass::apply()
{
    Scene* scene = SceneRegistry::instance().current();
    wrote.clear();
    if (!scene)
        return;
    beginTarget();
    scene->draw();
    endTarget();
    if (GpuProgram* p = program())
        wrote = p->getOutputs();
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
