#pragma once

class QOpenGLWidget;

namespace Kavren {
namespace Platform {

// The viewer owns the only GL context of the application. GL work outside its
// paint cycle (reloads, menu loads, dock edits) must run with that context
// current, and "the default framebuffer" is the viewer's own framebuffer
// object, not 0. Both facts live here and nowhere else.

// Registers the viewer whose context GL jobs use (null to forget it).
void setViewer(QOpenGLWidget* viewer);
QOpenGLWidget* viewer();

// The framebuffer bound when the current frame or GL job began.
unsigned defaultFramebuffer();
// Records the currently bound framebuffer as the default one; the viewer
// calls it at the start of every frame.
void captureDefaultFramebuffer();
// Binds the default framebuffer.
void bindDefaultFramebuffer();

// Makes the viewer's context current for the scope, unless it already is,
// and restores the previously current context afterwards. Without a viewer
// (tests with their own context) it leaves the current context alone.
class ScopedGLContext {
public:
    ScopedGLContext();
    ~ScopedGLContext();
    ScopedGLContext(const ScopedGLContext&) = delete;
    ScopedGLContext& operator=(const ScopedGLContext&) = delete;

    // False when no GL context is current inside the scope.
    bool isValid() const { return valid; }

private:
    void* previousContext = nullptr;
    void* previousSurface = nullptr;
    unsigned previousDefault = 0;
    bool switched = false;
    bool valid = false;
};

template <class Job>
void withGLContext(Job&& job)
{
    ScopedGLContext scope;
    job();
}

} // namespace Platform
} // namespace Kavren
