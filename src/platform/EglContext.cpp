/*
 * Creates an OpenGL context through EGL with no window or surface, and loads the GL entry points
 * for it. The constructor runs the steps in order and stops at the first that fails, leaving its
 * reason in failure; valid is set after the last one succeeds. GLEW is initialised by a separate
 * call, which needs a current context.
 */
#include <GL/glew.h>

#include "platform/EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace Kavren {
namespace Platform {

namespace {
// GLEW 2.2's GLEW_ERROR_NO_GLX_DISPLAY, which its header does not name.
constexpr GLenum glewNoGlxDisplay = 4;
} // namespace

EglContext::EglContext()
{
    // An extension entry point has to be looked up at run time, and the result can be null.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        failure = "EGL has no eglGetPlatformDisplayEXT";
        return;
    }
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
        failure = "no EGL display on Mesa's surfaceless platform";
        return;
    }
    // Stored before the remaining steps, so that the destructor terminates the display even when a
    // later step fails.
    display = d;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        failure = "EGL cannot bind OpenGL";
        return;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // eglChooseConfig can succeed with no match, hence the check of the count as well.
    if (!eglChooseConfig(d, configAttributes, &config, 1, &configs) || configs < 1) {
        failure = "no EGL configuration for OpenGL";
        return;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        4,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        5,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, contextAttributes);
    if (c == EGL_NO_CONTEXT) {
        failure = "EGL gives no OpenGL 4.5 compatibility context";
        return;
    }
    context = c;
    if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
        failure = "the EGL context cannot be made current without a surface";
        return;
    }
    valid = true;
}

EglContext::~EglContext()
{
    if (display) {
        // Unbinds first, because EGL puts off destroying a context that is still current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context)
            eglDestroyContext(display, context);
        eglTerminate(display);
    }
}

bool EglContext::makeCurrent() { return valid && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context); }

bool initialiseGlew(std::string& error)
{
    const GLenum status = glewInit();
    // The missing display is accepted only with glGenFramebuffers loaded, which shows that the
    // loading got as far as the framebuffer functions.
    if (status == GLEW_OK || (status == glewNoGlxDisplay && glGenFramebuffers))
        return true;
    error = reinterpret_cast<const char*>(glewGetErrorString(status));
    return false;
}

} // namespace Platform
} // namespace Kavren
