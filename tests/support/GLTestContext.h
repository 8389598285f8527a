#pragma once

// One QApplication and one offscreen compatibility GL context (Mesa llvmpipe,
// GLEW initialised) per test binary.

class QOpenGLContext;

namespace Kavren {
namespace Test {

void initialise(int& argc, char** argv);
void shutdown();

// Makes the binary's offscreen context current again (widget tests switch
// contexts) and leaves framebuffer 0 bound.
void makeContextCurrent();
QOpenGLContext* context();

// Pumps the Qt event loop for a while.
void processEvents(int milliseconds = 0);

} // namespace Test
} // namespace Kavren
