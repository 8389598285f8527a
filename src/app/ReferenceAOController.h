#pragma once

// The viewer's hook to the ray-traced reference: on demand (the Rendering
// menu's "compute reference AO", or R in the viewer) it reads back the
// current pipeline's G-buffer, gathers the current scene's triangles and
// traces on worker threads; the GUI thread uploads each finished batch of
// rays into the texture "referenceAO" and repaints. Moving the camera
// cancels; results are kept per G-buffer, scene and settings, so asking
// again for a view already traced shows it at once. Each pixel's standard
// error goes into "referenceAOError"; with an error target the rays go on
// in rounds until the RMS error over the geometry is at most the target.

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
    static const char* const errorTextureName;
    // The most rays per pixel a run with an error target traces.
    static constexpr int raysForATarget = 1 << 16;

    explicit ReferenceAOController(QGLViewer* viewer);
    ~ReferenceAOController() override;

    bool isRunning() const { return reference.getState() == ReferenceAO::State::Running; }
    const ReferenceAO& getComputation() const { return reference; }
    // 0: the pipeline's ray count; else the RMS standard error to stop at.
    double getTargetError() const { return target; }
    void setTargetError(double error) { target = error > 0.0 ? error : 0.0; }
    // "reference AO: N rays per pixel, RMS error E" of the image shown last.
    QString getStatus() const { return shownStatus; }

signals:
    // Each time a batch is shown: its rays and RMS error.
    void progressed(const QString& status);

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
    double target = 0.0;
    QString shownStatus;
    std::deque<Cached> cache;
};

} // namespace Kavren
