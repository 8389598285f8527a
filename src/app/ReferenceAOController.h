#pragma once

// The viewer's hook to the ray-traced reference: on demand (the Rendering
// menu's "compute reference AO", or R in the viewer) it reads back the
// current pipeline's G-buffer, gathers the current scene's triangles and
// traces on worker threads; the GUI thread uploads each finished batch of
// rays into the texture "referenceAO" and repaints. Moving the camera
// cancels; results are kept per G-buffer, scene and settings, so asking
// again for a view already traced shows it at once.

#include "render/ReferenceAO.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>

class QGLViewer;

namespace Kavren {

class ReferenceAOController : public QObject {
    Q_OBJECT
public:
    static const char* const textureName;

    explicit ReferenceAOController(QGLViewer* viewer);
    ~ReferenceAOController() override;

    bool isRunning() const { return reference.state() == ReferenceAO::State::Running; }
    const ReferenceAO& computation() const { return reference; }

public slots:
    // False (with the reason on standard output) when there is nothing to trace.
    bool compute();
    void cancel();

private slots:
    void poll();

private:
    void upload(const ReferenceImage& image);

    struct Cached {
        std::uint64_t key;
        ReferenceImage image;
    };

    QGLViewer* viewer;
    ReferenceAO reference;
    QTimer timer;
    std::uint64_t runningKey = 0;
    int uploadedRays = 0;
    std::deque<Cached> cache;
};

} // namespace Kavren
