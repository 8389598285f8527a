#pragma once

// One QApplication and one compatibility GL context (Mesa llvmpipe, GLEW
// initialised) per test binary. With an X display the context is Qt's, on an
// offscreen surface, so that widgets can share the display; with none (no
// DISPLAY, no WAYLAND_DISPLAY) it is the surfaceless EGL context kavren-render
// uses, and Qt runs on its offscreen platform: tests that show no widget need
// no X server.

class QOpenGLContext;

namespace Kavren {
namespace Test {

void initialise(int& argc, char** argv);
void shutdown();

// Makes the binary's context current again (widget tests switch contexts)
// and leaves framebuffer 0 bound.
void makeContextCurrent();
// Qt's context; null when the binary runs on the EGL context.
QOpenGLContext* context();

// Pumps the Qt event loop for a while.
void processEvents(int milliseconds = 0);

} // namespace Test
} // namespace Kavren
