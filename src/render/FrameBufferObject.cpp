/*
 * Renders into textures through framebuffer objects that are pooled by size. The pool hands out
 * one framebuffer per width and height and keeps ownership of it. A caller brackets its drawing
 * with attachOutputs, which looks textures up by name and leaves the framebuffer bound, and
 * detachOutputs, which returns to the default framebuffer and refreshes mipmaps. GL names are
 * dropped in two ways: release() deletes them in the current context, while abandon() merely
 * forgets them once that context is gone.
 */
#include <GL/glew.h>

#include "render/FrameBufferObject.h"

#include "gpu/TextureRegistry.h"
#include "gpu/Texture.h"
#include "platform/GLContext.h"
#include "platform/Notices.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace Kavren {

FrameBufferObject::FrameBufferObject(const std::string& name)
    : m_name(name)
{
    // Starting from 0 keeps the value defined if the query fails and writes nothing;
    // outputCapacity() is then 0.
    GLint attachments = 0;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &attachments);
    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    m_maxColorAttachments = std::max(0, static_cast<int>(attachments));
    maxDrawBuffers = std::max(0, static_cast<int>(drawBuffers));
    // At least one entry, so the colour render buffer always has a slot.
    colorBuffers.reset(new unsigned[std::max(1, m_maxColorAttachments)]());
    glGenFramebuffersEXT(1, &m_framebuffer);
}

FrameBufferObject::~FrameBufferObject() { release(); }

// Zeroing each name makes a second call harmless, which matters because both resize() and the
// destructor come here. Attached textures are not deleted.
void FrameBufferObject::release()
{
    // The bound must match the array size chosen in the constructor, which has one slot even when
    // no attachments are reported.
    for (int i = 0; i < std::max(1, m_maxColorAttachments); ++i) {
        if (colorBuffers[i])
            glDeleteRenderbuffersEXT(1, &colorBuffers[i]);
        colorBuffers[i] = 0;
    }
    if (m_depthBuffer)
        glDeleteRenderbuffersEXT(1, &m_depthBuffer);
    m_depthBuffer = 0;
    if (stencilBuffer)
        glDeleteRenderbuffersEXT(1, &stencilBuffer);
    stencilBuffer = 0;
    if (m_framebuffer)
        glDeleteFramebuffersEXT(1, &m_framebuffer);
    m_framebuffer = 0;
}

// With all names at 0, the destructor's release() makes no delete calls. Otherwise it could delete
// objects of a newer context that happen to have the same numbers.
void FrameBufferObject::abandon()
{
    for (int i = 0; i < std::max(1, m_maxColorAttachments); ++i)
        colorBuffers[i] = 0;
    m_depthBuffer = 0;
    stencilBuffer = 0;
    m_framebuffer = 0;
}

void FrameBufferObject::bind() { glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_framebuffer); }

void FrameBufferObject::unbind() { Platform::bindDefaultFramebuffer(); }

// Returns 0 for an index out of range and also for a slot without a render buffer; resize() fills
// just slot 0.
unsigned FrameBufferObject::colorBuffer(int attachment) const
{
    if (attachment < 0 || attachment >= std::max(1, m_maxColorAttachments))
        return 0;
    return colorBuffers[attachment];
}

// Rebuilds everything, so earlier contents are lost and names obtained from colorBuffer() before
// the call are stale.
bool FrameBufferObject::resize(int w, int h)
{
    m_width = w;
    m_height = h;
    release();
    // A fresh name rather than a bind that re-creates the deleted one.
    glGenFramebuffersEXT(1, &m_framebuffer);
    bind();

    glGenRenderbuffersEXT(1, &colorBuffers[0]);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, colorBuffers[0]);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA32F_ARB, m_width, m_height);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, colorBuffers[0]);

    glGenRenderbuffersEXT(1, &m_depthBuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_depthBuffer);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, m_width, m_height);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, m_depthBuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);

    unbind();
    return true;
}

// The smallest of the three limits counts: with 8 draw buffers and 8 attachments the result is 8,
// although the table holds 9 entries.
int FrameBufferObject::outputCapacity() const
{
    return std::min({drawBufferTableSize, maxDrawBuffers, m_maxColorAttachments});
}

// Output i goes to attachment i at levels[i], or at level 0 where `levels` is shorter. Pass the
// same lists to detachOutputs afterwards.
void FrameBufferObject::attachOutputs(const std::vector<std::string>& textureNames, const std::vector<int>& levels)
{
    static const GLenum table[drawBufferTableSize] = {
        GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT, GL_COLOR_ATTACHMENT2_EXT,
        GL_COLOR_ATTACHMENT3_EXT, GL_COLOR_ATTACHMENT4_EXT, GL_COLOR_ATTACHMENT5_EXT,
        GL_COLOR_ATTACHMENT6_EXT, GL_COLOR_ATTACHMENT7_EXT, GL_COLOR_ATTACHMENT8_EXT};

    const int count = static_cast<int>(textureNames.size());
    const int fitting = std::min(count, outputCapacity());
    // The insert succeeds once per list of names, so a pass repeated each frame warns a single
    // time.
    if (count > fitting && reportedOverflows.insert(textureNames).second) {
        std::printf("Warning: %d outputs given, only %d can be attached; the others get no rendering\n", count,
                    fitting);
        std::fflush(stdout);
    }

    bind();
    glActiveTexture(GL_TEXTURE0);
    // Indexed by output, so a missing texture leaves a gap instead of shifting the rest: if the
    // second of three is missing, the entries are attachment 0, GL_NONE, attachment 2.
    GLenum drawBuffers[drawBufferTableSize];
    for (int i = 0; i < fitting; ++i) {
        Texture* texture = TextureRegistry::instance().find(textureNames[i]);
        if (!texture) {
            // Nothing may be drawn into an output that does not exist.
            drawBuffers[i] = GL_NONE;
            continue;
        }
        // Replaces whatever 2D texture was bound on unit i, and the binding remains after the
        // return.
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, texture->id());
        const int level = static_cast<std::size_t>(i) < levels.size() ? levels[i] : 0;
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT + i, GL_TEXTURE_2D, texture->id(),
                                  level);
        drawBuffers[i] = table[i];
    }
    glActiveTexture(GL_TEXTURE0);
    // Without outputs, colour writes are switched off, leaving depth-only rendering.
    if (fitting > 0)
        glDrawBuffers(fitting, drawBuffers);
    else
        glDrawBuffer(GL_NONE);
}

void FrameBufferObject::detachOutputs(const std::vector<std::string>& textureNames, const std::vector<int>& levels)
{
    const int fitting = std::min(static_cast<int>(textureNames.size()), outputCapacity());
    for (int i = 0; i < fitting; ++i)
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT + i, GL_TEXTURE_2D, 0, 0);
    // Detaching and unbinding come first, so the textures are no longer render targets while their
    // mipmaps are written.
    unbind();
    for (std::size_t i = 0; i < textureNames.size(); ++i) {
        // A pass that drew into a higher level keeps its result; building the chain from level 0
        // would overwrite it. A missing entry counts as level 0, as in attachOutputs.
        if (i < levels.size() && levels[i] != 0)
            continue;
        if (Texture* texture = TextureRegistry::instance().find(textureNames[i]))
            texture->generateMipmap();
    }
}

// The first call runs the extension checks, so GLEW must be initialised by then. Call release()
// before the context goes away, or the framebuffers left are deleted at program exit.
FrameBufferPool& FrameBufferPool::instance()
{
    static FrameBufferPool pool;
    return pool;
}

FrameBufferPool::FrameBufferPool() { reportMissingFeatures(); }

FrameBufferPool::~FrameBufferPool() = default;

// Callers asking for the same size share one framebuffer. The pointer survives later additions,
// since the list holds owning pointers, but not release() or contextChanged().
FrameBufferObject* FrameBufferPool::get(int width, int height)
{
    for (const auto& framebuffer : framebuffers) {
        if (framebuffer->width() == width && framebuffer->height() == height)
            return framebuffer.get();
    }
    framebuffers.push_back(std::make_unique<FrameBufferObject>(""));
    framebuffers.back()->resize(width, height);
    return framebuffers.back().get();
}

// Destroying the entries issues GL deletes, so their context must be current.
void FrameBufferPool::release() { framebuffers.clear(); }

void FrameBufferPool::contextChanged()
{
    // Nothing to delete here: the names belong to the earlier context.
    for (std::unique_ptr<FrameBufferObject>& framebuffer : framebuffers)
        framebuffer->abandon();
    framebuffers.clear();
}

// Prints warnings without disabling anything. glewIsSupported needs all names in a list to be
// present, and coverage multisampling is checked only when plain multisampling exists.
void FrameBufferPool::reportMissingFeatures()
{
    if (!glewIsSupported("GL_EXT_framebuffer_blit GL_EXT_framebuffer_multisample"))
        Platform::notice(std::cout) << "Warning: No support for multisampled Framebuffer objects\n";
    else if (!glewIsSupported("GL_NV_framebuffer_multisample_coverage"))
        Platform::notice(std::cout) << "Warning: No support for coverage multisampling\n";
    if (!glewIsSupported("GL_EXT_texture_sRGB GL_EXT_framebuffer_sRGB"))
        Platform::notice(std::cout) << "Warning: No support for sRGB framebuffer objects\n";
    if (!glewIsSupported("GL_ARB_texture_float"))
        Platform::notice(std::cout) << "Warning: No support for floating point framebuffer objects\n";
    if (!glewIsSupported("GL_EXT_packed_float"))
        Platform::notice(std::cout) << "Warning: No support for packed floating point framebuffer objects\n";
    if (!glewIsSupported("GL_NV_depth_buffer_float"))
        Platform::notice(std::cout) << "Warning: No support for floating point depth buffers\n";
    std::cout.flush();
}

} // namespace Kavren
