/*
 * Times named stages on the CPU clock, calling glFinish before both stamps and keeping the latest
 * duration per name in milliseconds.
 */
#include <GL/glew.h>

#include "render/PassTimer.h"
#include "platform/Clock.h"

namespace Kavren {

PassTimer& PassTimer::instance()
{
    static PassTimer timer;
    return timer;
}

double PassTimer::frequency()
{
    if (ticksPerSecond == 0.0)
        ticksPerSecond = static_cast<double>(Platform::performanceFrequency());
    return ticksPerSecond;
}

void PassTimer::begin(const std::string& name)
{
    glFinish();
    // Fills the cached tick rate before the start stamp is taken, so the first lookup is not
    // timed.
    frequency();
    startStamp[name] = static_cast<double>(Platform::performanceCounter());
    startOrder[name] = startCount++;
}

void PassTimer::end(const std::string& name)
{
    glFinish();
    const double now = static_cast<double>(Platform::performanceCounter());
    endStamp[name] = now;
    const float seconds = static_cast<float>((now - startStamp[name]) / frequency());
    duration[name] = static_cast<float>(seconds * 1000.0f);
}

} // namespace Kavren
