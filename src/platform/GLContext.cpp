/*
 * Keeps the registered viewer and the number of the framebuffer that counts as the default, and
 * lets GL work run in the viewer's context. A ScopedGLContext saves that number, switches context
 * and captures a new one, and its destructor puts both back. Scopes can nest: an inner one finds
 * the viewer's context current and switches nothing.
 */
#include <GL/glew.h>

#include "platform/GLContext.h"

#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPointer>
#include <QSurface>

namespace Kavren {
namespace Platform {

namespace {
QPointer<QOpenGLWidget> registeredViewer;
unsigned defaultFbo = 0;

unsigned boundFramebuffer()
{
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    return static_cast<unsigned>(bound);
}
} // namespace

void setViewer(QOpenGLWidget* v) { registeredViewer = v; }
QOpenGLWidget* viewer() { return registeredViewer.data(); }

unsigned defaultFramebuffer() { return defaultFbo; }
void captureDefaultFramebuffer() { defaultFbo = boundFramebuffer(); }
void bindDefaultFramebuffer() { glBindFramebuffer(GL_FRAMEBUFFER, defaultFbo); }

ScopedGLContext::ScopedGLContext()
{
    QOpenGLWidget* v = registeredViewer.data();
    QOpenGLContext* current = QOpenGLContext::currentContext();
    // A widget that is not initialised yet has a null context; it is treated like no viewer at
    // all.
    if (v && v->context() && v->context() != current) {
        previousContext = current;
        previousSurface = current ? current->surface() : nullptr;
        previousDefault = defaultFbo;
        v->makeCurrent();
        // After makeCurrent the widget's framebuffer is bound, while
        // QOpenGLContext::defaultFramebufferObject() would say 0.
        defaultFbo = boundFramebuffer();
        switched = true;
    }
    valid = QOpenGLContext::currentContext() != nullptr;
}

ScopedGLContext::~ScopedGLContext()
{
    if (!switched)
        return;
    defaultFbo = previousDefault;
    // The pointer is null if the widget was destroyed inside the scope. doneCurrent leaves no
    // context current, so the earlier one is made current after it, not before.
    if (QOpenGLWidget* v = registeredViewer.data())
        v->doneCurrent();
    if (previousContext && previousSurface)
        static_cast<QOpenGLContext*>(previousContext)->makeCurrent(static_cast<QSurface*>(previousSurface));
}

} // namespace Platform
} // namespace Kavren
