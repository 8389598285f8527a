#pragma once

#include <QObject>
#include <functional>

class QTimer;
class QWidget;

namespace Kavren {

// Calls back once for every frame the viewer draws (the frames the pass
// timings record), while the widget is shown: docks that show what the
// pipeline rendered follow it without a signal from the frame loop.
class FrameFollower : public QObject {
public:
    FrameFollower(QWidget* shown, std::function<void()> onFrame);

private:
    void tick();

    QWidget* widget;
    std::function<void()> callback;
    QTimer* timer = nullptr;
    int lastFrame = -1;
};

} // namespace Kavren
