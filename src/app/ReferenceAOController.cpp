#include <GL/glew.h>

#include "app/ReferenceAOController.h"

#include "app/Registries.h"
#include "gpu/Texture.h"
#include "platform/GLContext.h"
#include "render/Pipeline.h"
#include "render/SceneGeometry.h"
#include "scene/Scene.h"

#include <QGLViewer/camera.h>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <QGLViewer/qglviewer.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace Kavren {

const char* const ReferenceAOController::textureName = "referenceAO";
const char* const ReferenceAOController::errorTextureName = "referenceAOError";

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
        add(values.data(), values.size() * sizeof(T));
    }
    std::uint64_t value() const { return hash; }

private:
    std::uint64_t hash = 0xcbf29ce484222325ull;
};

bool readTexture(const std::string& name, int& width, int& height, std::vector<float>& texels)
{
    Texture* texture = TextureRegistry::instance().find(name);
    if (!texture || texture->getWidth() <= 0 || texture->getHeight() <= 0) {
        std::cout << "reference AO: no texture " << name << std::endl;
        return false;
    }
    if (width != 0 && (texture->getWidth() != width || texture->getHeight() != height)) {
        std::cout << "reference AO: " << name << " is not the size of the position texture" << std::endl;
        return false;
    }
    width = texture->getWidth();
    height = texture->getHeight();
    texels.assign(std::size_t(4) * width * height, 0.0f);
    texture->readBack(texels.data());
    return true;
}

} // namespace

ReferenceAOController::ReferenceAOController(QGLViewer* viewer)
    : QObject(viewer)
    , viewer(viewer)
{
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
    reference.cancel();
    reference.wait();
}

bool ReferenceAOController::compute()
{
    Pipeline* pipeline = PipelineRegistry::instance().current();
    if (!pipeline || !pipeline->referenceSource().declared()) {
        std::cout << "reference AO: the current pipeline names no G-buffer (a reference element in its compositor)"
                  << std::endl;
        return false;
    }
    Scene* scene = SceneRegistry::instance().current();
    if (!scene) {
        std::cout << "reference AO: no scene" << std::endl;
        return false;
    }
    const ReferenceSource& source = pipeline->referenceSource();
    GBufferImages gbuffer;
    Matrix4 space = Matrix4::identity();
    TriangleSoup triangles;
    {
        Platform::ScopedGLContext context;
        if (!readTexture(source.position, gbuffer.width, gbuffer.height, gbuffer.position) ||
            !readTexture(source.normal, gbuffer.width, gbuffer.height, gbuffer.normal))
            return false;
    }
    if (source.viewSpace) {
        // The camera's model-view matrix is what the frame loop hands the
        // programs as In_ViewMatrix.
        GLdouble m[16];
        viewer->camera()->getModelViewMatrix(m);
        for (int i = 0; i < 16; ++i)
            space[i] = static_cast<float>(m[i]);
    } else {
        const qglviewer::Vec eye = viewer->camera()->position();
        gbuffer.eye[0] = static_cast<float>(eye.x);
        gbuffer.eye[1] = static_cast<float>(eye.y);
        gbuffer.eye[2] = static_cast<float>(eye.z);
    }
    triangles = gatherSceneTriangles(*scene, space);

    ReferenceSettings settings;
    std::string note;
    settings.radius = referenceRadius(source, note);
    if (!note.empty())
        std::cout << "reference AO: " << note << std::endl;
    settings.rays = target > 0.0 ? std::max(source.rays, raysForATarget) : source.rays;
    settings.targetError = target;
    settings.falloff = source.falloff;

    Fingerprint fingerprint;
    fingerprint.add(gbuffer.position);
    fingerprint.add(gbuffer.normal);
    fingerprint.add(triangles.positions);
    fingerprint.add(triangles.indices);
    const float numbers[] = {settings.radius,       settings.offset,      float(settings.rays),
                             float(settings.falloff), float(settings.seed), float(gbuffer.width),
                             float(gbuffer.height),  gbuffer.eye[0],       gbuffer.eye[1],
                             gbuffer.eye[2],         float(settings.targetError)};
    fingerprint.add(numbers, sizeof numbers);
    const std::uint64_t key = fingerprint.value();

    for (const Cached& cached : cache) {
        if (cached.key == key) {
            reference.cancel();
            reference.wait();
            timer.stop();
            upload(cached.image);
            std::cout << "reference AO: " << cached.image.rays << " rays per pixel, from the cache" << std::endl;
            return true;
        }
    }
    if (isRunning() && runningKey == key)
        return true;

    const std::size_t triangleCount = triangles.triangleCount();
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
    const ReferenceAO::State state = reference.state();
    if (reference.raysDone() > uploadedRays) {
        const ReferenceImage image = reference.snapshot();
        uploadedRays = image.rays;
        upload(image);
    }
    if (state == ReferenceAO::State::Running)
        return;
    timer.stop();
    if (state == ReferenceAO::State::Finished) {
        cache.push_front(Cached{runningKey, reference.snapshot()});
        if (cache.size() > cachedResults)
            cache.pop_back();
        std::cout << "reference AO: done in " << reference.seconds() << " s, " << shownStatus.toStdString()
                  << std::endl;
    } else if (state == ReferenceAO::State::Cancelled) {
        std::cout << "reference AO: cancelled after " << reference.raysDone() << " rays per pixel" << std::endl;
    }
}

void ReferenceAOController::upload(const ReferenceImage& image)
{
    if (image.rgba.empty())
        return;
    {
        Platform::ScopedGLContext context;
        const std::vector<float> error = image.errorRgba();
        for (const auto& upload : {std::make_pair(textureName, image.rgba.data()),
                                   std::make_pair(errorTextureName, error.data())}) {
            auto* texture = dynamic_cast<Texture2D*>(TextureRegistry::instance().find(upload.first));
            if (texture && texture->getWidth() == image.width && texture->getHeight() == image.height &&
                texture->getInternalFormat() == GL_RGBA32F_ARB && !texture->hasMipmap())
                texture->updateRegion(0, 0, image.width, image.height, upload.second);
            else
                TextureRegistry::instance().createTexture2D(upload.first, image.width, image.height, GL_RGBA32F_ARB,
                                                            upload.second, false);
        }
    }
    shownStatus = QString("reference AO: %1 rays per pixel, RMS error %2")
                      .arg(image.rays)
                      .arg(image.rmsError, 0, 'g', 3);
    emit progressed(shownStatus);
    viewer->update();
}

} // namespace Kavren
