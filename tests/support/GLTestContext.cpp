/*
 * Creates the Qt application, an offscreen surface and an OpenGL 2.1 compatibility context, which
 * the tests share through the pointers below. initialise must come before makeContextCurrent,
 * which uses those pointers directly.
 */
#include <GL/glew.h>

#include "support/GLTestContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cstdio>
#include <cstdlib>

namespace Kavren {
namespace Test {

namespace {
QApplication* application = nullptr;
QOffscreenSurface* surface = nullptr;
QOpenGLContext* glContext = nullptr;
} // namespace

void initialise(int& argc, char** argv)
{
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    format.setDepthBufferSize(24);
    // Set as the default before the application exists, so that widgets creating their own
    // contexts later get the same format.
    QSurfaceFormat::setDefaultFormat(format);

    application = new QApplication(argc, argv);
    surface = new QOffscreenSurface();
    surface->setFormat(format);
    surface->create();
    glContext = new QOpenGLContext();
    glContext->setFormat(format);
    // Without a context no GL test can run, so the whole binary ends here with status 2.
    if (!glContext->create() || !glContext->makeCurrent(surface)) {
        std::fprintf(stderr, "tests need a GL context: run them under xvfb-run\n");
        std::exit(2);
    }
    // GLEW looks up its function pointers through the current context, so this has to follow
    // makeCurrent.
    if (glewInit() != GLEW_OK) {
        std::fprintf(stderr, "glewInit failed\n");
        std::exit(2);
    }
}

void shutdown()
{
    // The process exits right after; GL objects owned by registries are
    // released by their own static destructors.
    if (glContext)
        glContext->doneCurrent();
}

void makeContextCurrent()
{
    glContext->makeCurrent(surface);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

QOpenGLContext* context() { return glContext; }

void processEvents(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // The body runs at least once, so the default of 0 still handles pending events.
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < milliseconds);
}

} // namespace Test
} // namespace Kavren
