// The workbench side of the frame, uniform and start-up benchmarks, through
// the real viewer and its frame step.
//
//   workbench_frame frame <frames> [--check] [--timer-queries] [--query-interval N] [--mean] [--unshared] [--gtao]
//                         [--mesh FILE]
//                                              SSAO (or compute GTAO) pipeline frames, median ms (with
//                                              the Timings dock's timer queries, issued
//                                              every Nth frame; the mean instead; the
//                                              mesh's GPU copy with unshared corners; a
//                                              model file as "&addMesh" loads it, one
//                                              entity per node, instead of the asteroid)
//   workbench_frame queries <frames> [--query-interval N]
//                                              blocks of N frames alternately with and
//                                              without timer queries: RESULT with,
//                                              WITHOUT without, means
//   workbench_frame uniforms <programs> <frames>  standard uniforms of each frame, µs
//   workbench_frame startup                    main window, data folder and each pipeline's first frame on the screen,
//   ms
//
// Run from a folder holding data/ (the bench script copies the bundled one).

#include "BenchSupport.h"

#include "platform/Memory.h"

#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "render/PassTimer.h"
#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "platform/GLContext.h"
#include "render/PassTimings.h"
#include "render/Pipeline.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>

#include <fstream>
#include <functional>
#include <iostream>

namespace {

const Bench::Clock::time_point processStart = Bench::Clock::now();

const char* const framePipeline = "AO: sphere SSAO";
const char* const gtaoPipeline = "AO only: GTAO";
const char* const sceneFile = "data/scenes/benchmark.xml";

// The viewer with a hook around its frame step.
class TimedViewer : public GLWidget {
public:
    TimedViewer()
        : GLWidget(nullptr)
    {
    }

    // Replaces the frame step while set; the hook gets the real one.
    std::function<void(const std::function<void()>&)> hook;
    std::function<void()> uniformsJob;

    void standardUniforms() { setStandardUniforms(); }

protected:
    void draw() override
    {
        if (hook)
            hook([this] { GLWidget::draw(); });
        else
            GLWidget::draw();
    }
};

bool waitForInit(QWidget& widget)
{
    widget.show();
    return QTest::qWaitForWindowExposed(&widget);
}

struct FrameOptions {
    bool check = false;
    bool timerQueries = false;
    bool mean = false;
    bool alternate = false;
    bool unshared = false;
    const char* pipeline = framePipeline;
    std::string model;
    int queryInterval = Kavren::PassTimings::defaultQueryInterval;
};

int runFrames(int frames, const FrameOptions& options)
{
    const bool alternate = options.alternate;
    TimedViewer viewer;
    if (!waitForInit(viewer))
        return 2;
    viewer.stopAnimation();
    {
        Kavren::Platform::ScopedGLContext context;
        Kavren::SceneFileLoader loader;
        if (options.model.empty())
            loader.loadScene(sceneFile);
        else
            loader.loadMesh(options.model);
        Kavren::SceneRegistry::instance().setCurrent(loader.lastScene());
        if (options.unshared && loader.lastScene())
            for (const auto& entity : loader.lastScene()->entities())
                for (Kavren::Mesh* mesh : entity.second->frames())
                    mesh->createBuffers(GL_STATIC_DRAW, GL_FLOAT, Kavren::Mesh::Corners::Unshared);
        if (std::getenv("BENCH_VERBOSE") && loader.lastScene())
            for (const auto& entity : loader.lastScene()->entities())
                for (Kavren::Mesh* mesh : entity.second->frames())
                    std::fprintf(stderr, "%s: %zu corners, %d vertices on the GPU\n", mesh->name().c_str(),
                                 mesh->positions.size(), mesh->gpuVertexCount());
    }
    Kavren::PipelineRegistry::instance().setCurrent(Kavren::PipelineRegistry::instance().find(options.pipeline));
    {
        Kavren::Platform::ScopedGLContext context;
        Kavren::PassTimings::instance().setQueryInterval(options.queryInterval);
        Kavren::PassTimings::instance().setGpuQueries(options.timerQueries);
    }

    Bench::Timings timings;
    // With "alternate" the timer queries go on and off for a whole interval
    // of frames each, so that both sides see the same load on a shared
    // machine and the queried side holds one measured frame per block.
    Bench::Timings without;
    int frameIndex = 0;
    viewer.hook = [&](const std::function<void()>& frameStep) {
        if (alternate) {
            const bool on = frameIndex++ / options.queryInterval % 2 == 1;
            if (on != Kavren::PassTimings::instance().gpuQueries())
                Kavren::PassTimings::instance().setGpuQueries(on);
            glFinish();
            (on ? timings : without).add(Bench::timed([&] {
                frameStep();
                glFinish();
            }));
            return;
        }
        glFinish();
        timings.add(Bench::timed([&] {
            frameStep();
            glFinish();
        }));
        if (std::getenv("BENCH_VERBOSE"))
            for (const auto& pass : Kavren::PassTimer::instance().durations())
                std::fprintf(stderr, "  %s %.2f ms\n", pass.first.c_str(), pass.second);
    };
    for (int frame = 0; frame < frames; ++frame)
        viewer.grabFramebuffer();
    viewer.hook = nullptr;
    if (std::getenv("BENCH_VERBOSE"))
        for (double t : timings.wall)
            std::fprintf(stderr, "frame %.2f ms\n", t);
    // The first block of each side holds the first frames' code generation.
    const std::size_t warmUp = alternate ? static_cast<std::size_t>(options.queryInterval) : 3;
    timings.dropWarmUp(warmUp);
    if (alternate) {
        without.dropWarmUp(warmUp);
        std::printf("WITHOUT %.3f %.3f\n", Bench::mean(without.wall), Bench::mean(without.cpu));
    }
    if (options.check) {
        Kavren::Platform::ScopedGLContext context;
        const Kavren::Texture* shown = Kavren::TextureRegistry::instance().find("finalImage");
        std::printf("CHECK %.3f\n", Bench::textureChecksum(shown->id()));
    }
    if (options.mean || alternate)
        Bench::printResult(Bench::mean(timings.wall), Bench::mean(timings.cpu));
    else
        Bench::printResult(Bench::median(timings.wall), Bench::median(timings.cpu));
    std::fflush(stdout);
    // The registries' tear-down is no part of the measure.
    std::_Exit(0);
}

// Measured alone by callgrind (--toggle-collect=*uniformFrames*).
__attribute__((noinline)) void uniformFrames(TimedViewer& viewer, int frames)
{
    for (int frame = 0; frame < frames; ++frame) {
        glRotatef(0.01f, 0.0f, 1.0f, 0.0f);
        viewer.standardUniforms();
    }
}

int runUniforms(int programCount, int frames)
{
    Bench::writeUniformShaders();
    TimedViewer viewer;
    if (!waitForInit(viewer))
        return 2;
    viewer.stopAnimation();
    {
        Kavren::Platform::ScopedGLContext context;
        // Only the measured programs: the data folder's own are dropped.
        Kavren::PipelineRegistry::instance().setCurrent(nullptr);
        Kavren::GpuProgramRegistry::instance().destroyAll();
        for (int i = 0; i < programCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "program%02d", i);
            Kavren::GpuProgramRegistry::instance().create(name, "uniforms.vert", "uniforms.frag", "");
        }
    }
    Bench::Timings timings;
    viewer.hook = [&](const std::function<void()>&) {
        for (int round = 0; round < Bench::uniformRounds; ++round)
            timings.add(Bench::timed([&] { uniformFrames(viewer, frames); }), 1000.0 / frames);
    };
    viewer.grabFramebuffer();
    viewer.hook = nullptr;
    Bench::printResult(Bench::minimum(timings.wall), Bench::minimum(timings.cpu));
    std::fflush(stdout);
    std::_Exit(0);
}

// One frame of the viewer, drawn by its paint step and put on the screen
// (Qt composes the window and swaps its buffers), as the floor shows its
// frames. False when it never got there; the watchdog wakes the wait.
bool drawFrame(QApplication& application, GLWidget* viewer)
{
    int presented = 0;
    const QMetaObject::Connection counting =
        QObject::connect(viewer, &QOpenGLWidget::frameSwapped, [&presented] { ++presented; });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.start(60000);
    viewer->update();
    while (presented == 0 && watchdog.isActive())
        application.processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(counting);
    return presented != 0;
}

int runStartup(QApplication& application)
{
    const bool verbose = std::getenv("BENCH_VERBOSE") != nullptr;
    auto stamp = [&](const char* what) {
        if (verbose)
            std::fprintf(stderr, "%8.1f ms  %s\n", Bench::millisecondsSince(processStart), what);
    };
    stamp("main");
    KavrenMainWindow window;
    stamp("main window built");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 2;
    stamp("shown, data folder loaded");
    GLWidget* viewer = window.viewer();
    viewer->stopAnimation();
    application.processEvents();
    for (const auto& entry : Kavren::PipelineRegistry::instance()) {
        Kavren::PipelineRegistry::instance().setCurrent(entry.second);
        if (!drawFrame(application, viewer)) {
            std::cerr << "the frame of " << entry.first << " never reached the screen\n";
            return 2;
        }
        stamp(entry.first.c_str());
    }
    {
        Kavren::Platform::ScopedGLContext context;
        glFinish();
    }
    Bench::printResult(Bench::millisecondsSince(processStart), Bench::processCpuMilliseconds());
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    Kavren::Platform::configureHeap();
    QApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "frame" || mode == "queries") {
        FrameOptions options;
        options.alternate = mode == "queries";
        options.timerQueries = options.alternate;
        for (int i = 3; i < argc; ++i) {
            const std::string option = argv[i];
            options.check = options.check || option == "--check";
            options.timerQueries = options.timerQueries || option == "--timer-queries";
            options.mean = options.mean || option == "--mean";
            options.unshared = options.unshared || option == "--unshared";
            if (option == "--gtao")
                options.pipeline = gtaoPipeline;
            if (option == "--mesh" && i + 1 < argc)
                options.model = argv[++i];
            if (option == "--query-interval" && i + 1 < argc)
                options.queryInterval = std::max(1, std::atoi(argv[++i]));
        }
        return runFrames(argc > 2 ? std::atoi(argv[2]) : (options.alternate ? 64 : 10), options);
    }
    if (mode == "uniforms")
        return runUniforms(argc > 2 ? std::atoi(argv[2]) : 20, argc > 3 ? std::atoi(argv[3]) : 2000);
    if (mode == "startup")
        return runStartup(application);
    std::cerr << "usage: workbench_frame frame <frames> [--check] [--timer-queries] [--query-interval N] [--mean] "
                 "[--unshared] [--gtao] [--mesh FILE] | "
                 "queries <frames> [--query-interval N] | uniforms <programs> <frames> | startup\n";
    return 2;
}
