/*
 * Polls the recorded frame count every 30 ms and runs the callback when it has changed, so several
 * frames between two ticks give one call.
 */
#include "panels/FrameFollower.h"

#include "render/PassTimings.h"

#include <QTimer>
#include <QWidget>

namespace Kavren {

FrameFollower::FrameFollower(QWidget* shown, std::function<void()> onFrame)
    : QObject(shown)
    , widget(shown)
    , callback(std::move(onFrame))
{
    timer = new QTimer(this);
    timer->setInterval(30);
    connect(timer, &QTimer::timeout, this, [this] { tick(); });
    timer->start();
}

void FrameFollower::tick()
{
    // Leaves lastFrame alone, so frames drawn while hidden trigger a callback on the first tick
    // after showing.
    if (!widget->isVisible())
        return;
    const int frame = PassTimings::instance().getRecordedFrames();
    if (frame == lastFrame)
        return;
    lastFrame = frame;
    callback();
}

} // namespace Kavren
