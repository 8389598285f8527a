/*
 * Runs one ray-tracing job at a time on behalf of the GUI thread. compute() gathers the inputs and
 * hashes them into a key; that key decides between showing a cached image, leaving an identical
 * running job alone and starting a new one. From then on a timer calls poll(), which uploads newer
 * snapshots and, once the job has stopped running, stops the timer and caches a finished image
 * under runningKey. OpenGL work is done inside a ScopedGLContext, since slots and timer events run
 * outside the viewer's paint call.
 */
#include <GL/glew.h>

#include "app/ReferenceAOController.h"

#include "app/Registries.h"
#include "math/Math.h"
#include "platform/GLContext.h"
#include "render/Pipeline.h"
#include "render/ReferenceJob.h"
#include "scene/Scene.h"

#include <QGLViewer/camera.h>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <QGLViewer/qglviewer.h>

#include <algorithm>
#include <iostream>

namespace Kavren {

const char* const ReferenceAOController::textureName = referenceTextureName;
const char* const ReferenceAOController::errorTextureName = referenceErrorTextureName;

namespace {

// Each result is an 800 x 600 RGBA float image (7.7 MB).
const std::size_t cachedResults = 4;

// FNV-1a over the bytes of everything the result depends on.
class Fingerprint {
public:
    void add(const void* data, std::size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            hash ^= p[i];
            hash *= 0x100000001b3ull;
        }
    }
    template <class T>
    void add(const std::vector<T>& values)
    {
        // Hashes the raw bytes of the elements, so T has to be a plain type without padding or
        // pointers; otherwise equal contents could give different keys.
        add(values.data(), values.size() * sizeof(T));
    }
    std::uint64_t value() const { return hash; }

private:
    std::uint64_t hash = 0xcbf29ce484222325ull;
};

} // namespace

ReferenceAOController::ReferenceAOController(QGLViewer* viewer)
    : QObject(viewer)
    , viewer(viewer)
{
    // At most ten uploads a second, however quickly the batches finish.
    timer.setInterval(100);
    connect(&timer, &QTimer::timeout, this, &ReferenceAOController::poll);
    // The G-buffer the rays start from belongs to the view they were asked for.
    connect(viewer->camera()->frame(), &qglviewer::Frame::modified, this, [this] {
        if (isRunning())
            cancel();
    });
}

ReferenceAOController::~ReferenceAOController()
{
    // Cancelling first keeps the wait short; the wait itself keeps the members from being
    // destroyed under a job that still uses them.
    reference.cancel();
    reference.wait();
}

bool ReferenceAOController::compute()
{
    Pipeline* pipeline = PipelineRegistry::instance().current();
    if (!pipeline || !pipeline->getReferenceSource().declared()) {
        std::cout << "reference AO: the current pipeline names no G-buffer (a reference element in its compositor)"
                  << std::endl;
        return false;
    }
    // The camera's model-view matrix is what the frame loop hands the
    // programs as In_ViewMatrix.
    Matrix4 view;
    GLdouble m[16];
    viewer->camera()->getModelViewMatrix(m);
    for (int i = 0; i < 16; ++i)
        view[i] = static_cast<float>(m[i]);
    ReferenceInputs inputs;
    std::string error;
    bool gathered = false;
    {
        Platform::ScopedGLContext context;
        gathered = gatherReferenceInputs(*pipeline, SceneRegistry::instance().current(), view, inputs, error);
    }
    if (!gathered) {
        std::cout << "reference AO: " << error << std::endl;
        return false;
    }
    GBufferImages& gbuffer = inputs.gbuffer;
    TriangleSoup& triangles = inputs.triangles;
    ReferenceSettings& settings = inputs.settings;
    if (!inputs.radiusNote.empty())
        std::cout << "reference AO: " << inputs.radiusNote << std::endl;
    // With an error target the ray count becomes a ceiling: a pipeline asking for 64 rays gets
    // 65536, one asking for 100000 keeps its own number.
    if (target > 0.0)
        settings.rays = std::max(settings.rays, raysForATarget);
    settings.targetError = target;

    Fingerprint fingerprint;
    fingerprint.add(gbuffer.position);
    fingerprint.add(gbuffer.normal);
    fingerprint.add(triangles.positions);
    fingerprint.add(triangles.indices);
    // One array of a single type has no padding bytes to disturb the hash. The target error
    // belongs to the key because it decides where a run stops.
    const float numbers[] = {
        settings.radius,      settings.offset,      float(settings.rays),       float(settings.falloff),
        float(settings.seed), float(gbuffer.width), float(gbuffer.height),      gbuffer.eye[0],
        gbuffer.eye[1],       gbuffer.eye[2],       float(settings.targetError)};
    fingerprint.add(numbers, sizeof numbers);
    const std::uint64_t key = fingerprint.value();

    for (const Cached& cached : cache) {
        if (cached.key == key) {
            // Another job may still be running; it and the timer are stopped before the upload, or
            // the next poll() would draw that job's image over this one.
            reference.cancel();
            reference.wait();
            timer.stop();
            upload(cached.image);
            std::cout << "reference AO: " << cached.image.rays << " rays per pixel, from the cache" << std::endl;
            return true;
        }
    }
    // runningKey keeps its value after a job ends, so it counts only together with isRunning().
    if (isRunning() && runningKey == key)
        return true;

    const std::size_t triangleCount = triangles.triangleCount();
    // The soup and the G-buffer are moved out here, which is why the key and the triangle count
    // are taken beforehand.
    if (!reference.start(std::move(triangles), std::move(gbuffer), settings))
        return false;
    runningKey = key;
    uploadedRays = 0;
    std::cout << "reference AO: " << settings.rays << " rays per pixel";
    if (target > 0.0)
        std::cout << " at most, until the RMS error is " << target << " or less,";
    std::cout << " within " << settings.radius << " over " << triangleCount << " triangles" << std::endl;
    timer.start();
    return true;
}

void ReferenceAOController::cancel() { reference.cancel(); }

void ReferenceAOController::poll()
{
    // The state is read before the ray count: a job that ends just after this line still counts as
    // running, so the timer ticks once more and the last batch is shown.
    const ReferenceAO::State state = reference.getState();
    if (reference.getRaysDone() > uploadedRays) {
        const ReferenceImage image = reference.snapshot();
        uploadedRays = image.rays;
        upload(image);
    }
    if (state == ReferenceAO::State::Running)
        return;
    timer.stop();
    if (state == ReferenceAO::State::Finished) {
        // Cancelled jobs hold fewer rays than their key promises and are not stored. New entries
        // go to the front, so a fifth result drops the oldest one.
        cache.push_front(Cached{runningKey, reference.snapshot()});
        if (cache.size() > cachedResults)
            cache.pop_back();
        std::cout << "reference AO: done in " << reference.seconds() << " s, " << shownStatus.toStdString()
                  << std::endl;
    } else if (state == ReferenceAO::State::Cancelled) {
        std::cout << "reference AO: cancelled after " << reference.getRaysDone() << " rays per pixel" << std::endl;
    }
}

void ReferenceAOController::upload(const ReferenceImage& image)
{
    if (image.rgba.empty())
        return;
    {
        Platform::ScopedGLContext context;
        uploadReferenceImage(image);
    }
    // Three significant digits: 256 rays with an error of 0.012345 read "256 rays per pixel, RMS
    // error 0.0123".
    shownStatus =
        QString("reference AO: %1 rays per pixel, RMS error %2").arg(image.rays).arg(image.rmsError, 0, 'g', 3);
    emit progressed(shownStatus);
    viewer->update();
}

} // namespace Kavren
