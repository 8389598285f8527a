// The workbench side of the reference-occlusion benchmark: the viewer draws
// the benchmark asteroid from (0, 0, 1.6) through the pipeline that shows the
// reference, then the reference is computed as the R key computes it: the
// G-buffer read back, the scene's triangles gathered, 256 rays per pixel
// within 0.12 on 2 threads (ReferenceAO).
//
//   workbench_reference [rays] [threads] [--save image.png] [--single-rays]
//                        wall ms of read-back, gathering, BVH build and rays
//
// --single-rays traces one ray per Embree query (the floor's way) instead of
// streams; the IMAGE line's hash of the result's bits is then the same.
//
//   workbench_reference bvh <file> [threads]
//                        wall ms of the reference's BVH build alone over the scene "&addMesh"
//                        makes of a model file (one entity per node): the scene's triangles
//                        gathered and the reference started on a G-buffer of one background
//                        pixel, so that no ray is traced
//
// Run from a folder holding data/ (the bench script copies the bundled one).

#include "BenchSupport.h"

#include "app/GLWidget.h"
#include "app/Registries.h"
#include "gpu/Texture.h"
#include "platform/GLContext.h"
#include "platform/Memory.h"
#include "render/Pipeline.h"
#include "render/ReferenceAO.h"
#include "render/SceneGeometry.h"
#include "scene/Scene.h"

#include <QApplication>
#include <QGLViewer/camera.h>
#include <QImage>
#include <QtTest/QTest>

#include <cstring>

namespace {

const char* const sceneFile = "data/scenes/benchmark.xml";
const char* const shownPipeline = "AO only: ray-traced reference";

void readBack(const char* name, Kavren::GBufferImages& g, std::vector<float>& out)
{
    Kavren::Texture* texture = Kavren::TextureRegistry::instance().find(name);
    g.width = texture->width();
    g.height = texture->height();
    out.assign(std::size_t(4) * g.width * g.height, 0.0f);
    texture->readBack(out.data());
}

int run(int rays, int threads, const std::string& savePath, bool singleRays)
{
    GLWidget viewer(nullptr);
    viewer.show();
    if (!QTest::qWaitForWindowExposed(&viewer))
        return 2;
    viewer.stopAnimation();
    {
        Kavren::Platform::ScopedGLContext context;
        Kavren::SceneFileLoader loader;
        Bench::quietly([&] { loader.loadScene(sceneFile); });
        Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
    }
    Kavren::PipelineRegistry::instance().setCurrent(Kavren::PipelineRegistry::instance().find(shownPipeline));
    viewer.camera()->setPosition(qglviewer::Vec(0.0, 0.0, 1.6));
    viewer.grabFramebuffer();

    Kavren::ReferenceImage image;
    std::size_t triangles = 0;
    const Bench::Timing timing = Bench::timed([&] {
        Kavren::GBufferImages g;
        {
            Kavren::Platform::ScopedGLContext context;
            readBack("gbufferPosition", g, g.position);
            readBack("gbufferNormal", g, g.normal);
        }
        GLdouble m[16];
        viewer.camera()->getModelViewMatrix(m);
        Matrix4 view;
        for (int i = 0; i < 16; ++i)
            view[i] = static_cast<float>(m[i]);
        Kavren::TriangleSoup soup = Kavren::gatherSceneTriangles(*Kavren::SceneRegistry::instance().current(), view);
        triangles = soup.triangleCount();
        Kavren::ReferenceSettings settings;
        settings.rays = rays;
        settings.threads = threads;
        settings.singleRays = singleRays;
        image = Kavren::computeReferenceAO(std::move(soup), std::move(g), settings);
    });
    long hits = 0;
    double sum = 0.0;
    for (std::size_t i = 0; i < image.rgba.size() / 4; ++i)
        if (image.rgba[4 * i + 3] > 0.0f) {
            ++hits;
            sum += image.rgba[4 * i];
        }
    std::printf("CHECK %ld pixels hit, mean visibility over them %.4f, %zu triangles\n", hits, hits ? sum / hits : 0.0,
                triangles);
    std::uint64_t hash = 1469598103934665603ull;
    for (const float value : image.rgba) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    }
    std::printf("IMAGE %016llx\n", static_cast<unsigned long long>(hash));
    if (!savePath.empty()) {
        QImage picture(image.width, image.height, QImage::Format_Grayscale8);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                picture.setPixel(x, image.height - 1 - y,
                                 qRgb(0, 0, 0) +
                                     0x10101 * static_cast<int>(255.0f * image.rgba[4 * (y * image.width + x)]));
        picture.save(QString::fromStdString(savePath));
    }
    Bench::printResult(timing.wall, timing.cpu);
    std::fflush(stdout);
    std::_Exit(0);
}

int buildHierarchy(const std::string& path, int threads)
{
    Bench::OffscreenContext context;
    if (!context.create()) {
        std::cerr << "no GL context: run under xvfb-run\n";
        return 2;
    }
    Kavren::SceneFileLoader loader;
    Bench::quietly([&] { loader.loadMesh(path); });
    if (!loader.lastScene())
        return 1;
    std::size_t triangles = 0;
    Kavren::ReferenceImage image;
    const Bench::Timing timing = Bench::timed([&] {
        Kavren::TriangleSoup soup = Kavren::gatherSceneTriangles(*loader.lastScene(), Matrix4::identity());
        triangles = soup.triangleCount();
        Kavren::GBufferImages g;
        g.width = g.height = 1;
        g.position.assign(4, 0.0f);
        g.normal.assign(4, 0.0f);
        Kavren::ReferenceSettings settings;
        settings.rays = 1;
        settings.threads = threads;
        image = Kavren::computeReferenceAO(std::move(soup), std::move(g), settings);
    });
    if (image.rgba.empty())
        return 1;
    std::printf("CHECK %zu triangles\n", triangles);
    Bench::printResult(timing.wall, timing.cpu);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    Kavren::Platform::configureHeap();
    QApplication application(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "bvh")
        return buildHierarchy(argv[2], argc > 3 ? std::atoi(argv[3]) : 2);
    int rays = 256, threads = 2;
    std::string savePath;
    bool singleRays = false;
    std::vector<std::string> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--save" && i + 1 < argc)
            savePath = argv[++i];
        else if (argument == "--single-rays")
            singleRays = true;
        else
            numbers.push_back(argument);
    }
    if (numbers.size() > 0)
        rays = std::atoi(numbers[0].c_str());
    if (numbers.size() > 1)
        threads = std::atoi(numbers[1].c_str());
    return run(rays, threads, savePath, singleRays);
}
