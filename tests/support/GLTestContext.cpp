/*
 * Sets up the one GL context the test binary runs on and makes it current again on request. The
 * environment decides between a Qt context on an offscreen surface and an EGL context.
 * initialise() has to come first, since the other functions work on the globals it fills.
 */
#include <GL/glew.h>

#include "support/GLTestContext.h"

#include "platform/EglContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace Kavren {
namespace Test {

namespace {
// After initialise() just one of glContext and eglContext is set, and the functions below branch
// on which.
QApplication* application = nullptr;
QOffscreenSurface* surface = nullptr;
QOpenGLContext* glContext = nullptr;
std::unique_ptr<Platform::EglContext> eglContext;

bool hasDisplay() { return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"); }

// Ends the whole binary with status 2 instead of failing a single test.
[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "tests need a GL context: %s\n", why.c_str());
    std::exit(2);
}

// No window system: Qt on its offscreen platform (no widget can be shown)
// and GL on the surfaceless EGL context.
void initialiseWithoutDisplay(int& argc, char** argv)
{
    // Must precede the QApplication, which picks its platform when constructed. A value already
    // set is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    application = new QApplication(argc, argv);
    eglContext = std::make_unique<Platform::EglContext>();
    if (!eglContext->isValid())
        fail(eglContext->getWhy());
    std::string error;
    if (!Platform::initialiseGlew(error))
        fail("glewInit failed: " + error);
}
} // namespace

void initialise(int& argc, char** argv)
{
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    format.setDepthBufferSize(24);
    // Widgets created later take this format too.
    QSurfaceFormat::setDefaultFormat(format);
    if (!hasDisplay()) {
        initialiseWithoutDisplay(argc, argv);
        return;
    }

    application = new QApplication(argc, argv);
    surface = new QOffscreenSurface();
    surface->setFormat(format);
    surface->create();
    glContext = new QOpenGLContext();
    glContext->setFormat(format);
    if (!glContext->create() || !glContext->makeCurrent(surface))
        fail("Qt gives none on this display");
    // GLEW looks up its entry points through the current context, so this follows makeCurrent.
    if (glewInit() != GLEW_OK)
        fail("glewInit failed");
}

void shutdown()
{
    // The process exits right after; GL objects owned by registries are
    // released by their own static destructors.
    if (glContext)
        glContext->doneCurrent();
    eglContext.reset();
}

void makeContextCurrent()
{
    if (eglContext)
        eglContext->makeCurrent();
    else
        glContext->makeCurrent(surface);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

QOpenGLContext* context() { return glContext; }

// Runs at least one pass, even for 0. With 25, passes of up to about 10 ms repeat until 25 ms have
// gone by.
void processEvents(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < milliseconds);
}

} // namespace Test
} // namespace Kavren
