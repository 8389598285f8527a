#pragma once

#include <string>

namespace Kavren {
namespace Platform {

// A GL context without any window system: EGL on Mesa's surfaceless
// platform, 4.5 compatibility profile, no surface (everything renders into
// framebuffer objects). Made current on creation, released on destruction.
class EglContext {
public:
    EglContext();
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // False, with getWhy() saying which step failed, when no context exists.
    bool isValid() const { return valid; }
    const std::string& getWhy() const { return failure; }
    // Makes the context current again on this thread.
    bool makeCurrent();

private:
    void* display = nullptr;
    void* context = nullptr;
    bool valid = false;
    std::string failure;
};

// glewInit for the current context. Debian's GLEW looks for a GLX display
// after it has loaded every entry point and reports its absence (code 4):
// on an EGL context that is success.
bool initialiseGlew(std::string& error);

} // namespace Platform
} // namespace Kavren
