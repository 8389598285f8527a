#pragma once

// A GL framebuffer with a colour and a depth render buffer of a fixed size,
// into which named textures of the texture registry are attached as colour
// targets. The pool hands them out by size, so passes of one size share one.

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Kavren {

class FrameBufferObject {
public:
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 600;
    // Entries of the draw-buffer table: colour attachments 0 to 8.
    static constexpr int drawBufferTableSize = 9;

    explicit FrameBufferObject(const std::string& name);
    ~FrameBufferObject();
    FrameBufferObject(const FrameBufferObject&) = delete;
    FrameBufferObject& operator=(const FrameBufferObject&) = delete;

    void release();
    // Forgets its GL objects without deleting them (their context is not
    // the current one).
    void abandon();
    void bind();
    // Binds the framebuffer that was bound when the frame began.
    void unbind();
    bool resize(int width, int height);

    // Attaches output i at colour attachment i and binds it to texture unit
    // i; leaves the framebuffer bound with its draw buffers set. Names the
    // texture registry does not hold get no draw buffer.
    // Output i is attached at its level (levels[i], 0 when not given).
    void attachOutputs(const std::vector<std::string>& textureNames, const std::vector<int>& levels = {});
    // Detaches the outputs, binds the default framebuffer again and lets the
    // outputs written at level 0 regenerate their mipmaps (outputs written
    // level by level keep what was written).
    void detachOutputs(const std::vector<std::string>& textureNames, const std::vector<int>& levels = {});

    // How many outputs can be attached at once: the smallest of the table,
    // the driver's draw buffers and its colour attachments.
    int outputCapacity() const;

    unsigned framebuffer() const { return m_framebuffer; }
    unsigned depthBuffer() const { return m_depthBuffer; }
    unsigned colorBuffer(int attachment) const;
    int maxColorAttachments() const { return m_maxColorAttachments; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::string& name() const { return m_name; }

private:
    unsigned m_framebuffer = 0;
    unsigned m_depthBuffer = 0;
    unsigned stencilBuffer = 0;
    std::unique_ptr<unsigned[]> colorBuffers;
    int m_maxColorAttachments = 0;
    int maxDrawBuffers = 0;
    int m_width = defaultWidth;
    int m_height = defaultHeight;
    std::string m_name;
    // Output lists already reported as too long, so each is reported once.
    std::set<std::vector<std::string>> reportedOverflows;
};

class FrameBufferPool {
public:
    static FrameBufferPool& instance();

    // Runs the one-time report of framebuffer features the driver lacks.
    FrameBufferPool();
    ~FrameBufferPool();
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    // The first framebuffer of that size, created (and appended) if none.
    FrameBufferObject* get(int width, int height);
    std::size_t size() const { return framebuffers.size(); }

    // Framebuffers are not shared between contexts: the context owning the
    // pool's deletes them, current, before it goes.
    void release();
    // Another context is current: framebuffers made in an earlier one are
    // forgotten, not deleted (their context may be gone, and their names
    // would bind this context's objects, or new empty ones).
    void contextChanged();

    // Prints one line on standard output per missing feature. Queries only:
    // no GL state changes.
    static void reportMissingFeatures();

private:
    std::vector<std::unique_ptr<FrameBufferObject>> framebuffers;
};

} // namespace Kavren
