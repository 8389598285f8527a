#include <GL/glew.h>

#include "app/HeadlessRun.h"

#include "app/HeadlessOptions.h"
#include "app/HeadlessReport.h"
#include "app/Version.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "platform/Files.h"
#include "platform/Machine.h"
#include "render/CameraFile.h"
#include "render/FalseColour.h"
#include "render/FrameRenderer.h"
#include "render/ImageMetrics.h"
#include "render/Orbit.h"
#include "render/ParameterValues.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
#include "render/ReferenceJob.h"
#include "render/RenderSession.h"
#include "render/Statistics.h"
#include "scene/MeshInfo.h"

#include <QGLViewer/camera.h>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace Kavren {

namespace {

bool isFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string slug(const std::string& name)
{
    std::string out;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            out += static_cast<char>(std::tolower(u));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? "pipeline" : out;
}

void say(const std::string& message) { std::cerr << "kavren-render: " << message << std::endl; }

// --info: what the files hold, without loading the data folder or rendering.
int describeFiles(const HeadlessOptions& options)
{
    bool failed = false;
    std::vector<MeshInfo> infos;
    for (const std::string& file : options.info) {
        MeshInfo info;
        if (!describeMeshFile(Platform::resolveDataPath(file), info)) {
            say("--info " + file + ": no geometry");
            failed = true;
        }
        infos.push_back(info);
    }
    std::cout << meshInfoJson(infos) << std::flush;
    return failed ? HeadlessFailed : HeadlessOk;
}

// The pipelines the options name, in their order; false when one is unknown.
bool pipelinesNamed(const HeadlessOptions& options, std::vector<std::string>& names)
{
    bool known = true;
    for (const std::string& name : options.pipelines) {
        if (name == "all") {
            for (const auto& entry : PipelineRegistry::instance())
                names.push_back(entry.first);
        } else if (PipelineRegistry::instance().find(name)) {
            names.push_back(name);
        } else {
            std::string list;
            for (const auto& entry : PipelineRegistry::instance())
                list += " \"" + entry.first + "\"";
            say("unknown pipeline \"" + name + "\"; known:" + list);
            known = false;
        }
    }
    return known;
}

// Everything up to the first frame: the data folder, values, scene, camera
// and target. An exit status when the run cannot go on.
int prepare(const HeadlessOptions& options, RenderSession& session, std::vector<std::string>& names, bool& failed)
{
    std::string error;
    std::vector<std::string> problems;
    if (!session.loadDataFolder(problems, error)) {
        say(error);
        return HeadlessFailed;
    }
    for (const std::string& problem : problems)
        say(problem);
    failed = !problems.empty();
    for (const auto& setting : options.sets) {
        if (!setDeclaredValue(setting.first, setting.second, error)) {
            say(error);
            return HeadlessBadUsage;
        }
    }
    if ((!options.scene.empty() || !options.mesh.empty()) &&
        !session.loadScene(options.scene.empty() ? options.mesh : options.scene, options.scene.empty(), error)) {
        say(error);
        return HeadlessFailed;
    }
    if (!pipelinesNamed(options, names))
        failed = true;
    if (!session.setSize(options.width, options.height, error)) {
        say(error);
        return HeadlessFailed;
    }
    if (!options.camera.empty()) {
        CameraState state;
        if (!readCameraFile(Platform::resolveDataPath(options.camera), state, error)) {
            say("--camera: " + error);
            return HeadlessFailed;
        }
        applyCameraState(state, session.camera());
    }
    if (!options.outFolder.empty() && !isFolder(options.outFolder)) {
        say("--out " + options.outFolder + ": no such folder");
        return HeadlessFailed;
    }
    return HeadlessOk;
}

// The reference of the pipeline's current view, and the error of every
// --metrics texture against it with the reference's noise floor beside it.
bool traceAndCompare(const HeadlessOptions& options, RenderSession& session, const Pipeline& pipeline,
                     PipelineTimings& timing)
{
    ReferenceRequest request;
    request.rays = options.rays;
    request.targetError = options.referenceError;
    request.threads = options.threads;
    TracedReference traced;
    std::string error;
    if (!session.traceReference(pipeline, request, traced, error)) {
        say("--reference: " + error);
        return false;
    }
    const ReferenceImage& reference = traced.image;
    timing.referenceSeconds += traced.seconds;
    ReferenceFigures figures;
    figures.rays = reference.rays;
    figures.rmsError = reference.rmsError;
    figures.radius = traced.settings.radius;
    figures.seconds = traced.seconds;
    if (!traced.radiusNote.empty())
        figures.notes.push_back(traced.radiusNote);
    for (const std::string& note : radiusMismatches(pipeline, traced.settings.radius))
        figures.notes.push_back(note);
    for (const std::string& note : figures.notes)
        say("pipeline \"" + pipeline.name() + "\": " + note);
    if (options.referenceError > 0.0 && reference.rmsError > options.referenceError)
        say("pipeline \"" + pipeline.name() + "\": the reference stopped at " + std::to_string(reference.rays) +
            " rays per pixel with an RMS error of " + std::to_string(reference.rmsError) + ", above " +
            std::to_string(options.referenceError));
    timing.references.push_back(figures);

    const std::vector<unsigned char> mask = geometryMask(traced.gbuffer.position);
    const std::vector<float> truth = channelOf(reference.rgba, 0);
    // A perfect technique differs from the reference by its noise alone.
    std::vector<float> perfect = truth;
    for (std::size_t i = 0; i < perfect.size() && i < reference.noise.size(); ++i)
        perfect[i] += reference.noise[i];
    const ImageMetrics floor =
        compareImages(perfect.data(), truth.data(), mask.data(), reference.width, reference.height);
    bool compared = true;
    for (const std::string& texture : options.metrics) {
        TexelImage texels;
        const std::string unwritten = unwrittenTexture(&pipeline, texture);
        if (!unwritten.empty()) {
            say("--metrics " + texture + ": " + unwritten);
            compared = false;
            continue;
        }
        if (!readTexture2D(texture, texels, error, reference.width, reference.height)) {
            say("--metrics " + texture + ": " + error);
            compared = false;
            continue;
        }
        const std::vector<float> value = channelOf(texels.rgba, 0);
        MetricFigures m;
        m.texture = texture;
        m.value = compareImages(value.data(), truth.data(), mask.data(), reference.width, reference.height);
        m.floor = floor;
        timing.metrics.push_back(m);
    }
    return compared;
}

// "--save error:TEXTURE=PATH" (TEXTURE - referenceAO, from -0.25 to +0.25),
// "abs-error:" (|TEXTURE - referenceAO|, 0 to 0.25) and "flip:" (FLIP, 0 to
// 1): the error of TEXTURE's first channel in false colour with a colour
// bar, the background grey. False when it is no such map; else written
// tells whether the file was made.
bool saveErrorMap(const std::string& what, const std::string& path, bool& written)
{
    const std::size_t colon = what.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string kind = what.substr(0, colon), texture = what.substr(colon + 1);
    ErrorMap map;
    if (kind == "error")
        map.kind = ErrorMapKind::Signed;
    else if (kind == "abs-error")
        map.kind = ErrorMapKind::Absolute;
    else if (kind == "flip")
        map.kind = ErrorMapKind::Flip;
    else
        return false;
    written = false;
    TexelImage reference, value;
    std::string error;
    if (!readTexture2D(referenceTextureName, reference, error)) {
        say("--save " + what + ": no reference (--reference): " + error);
        return true;
    }
    const std::string unwritten = unwrittenTexture(PipelineRegistry::instance().current(), texture);
    if (!unwritten.empty() || !readTexture2D(texture, value, error, reference.width, reference.height)) {
        say("--save " + what + ": " + (unwritten.empty() ? error : unwritten));
        return true;
    }
    const int w = reference.width, h = reference.height;
    const std::vector<float> a = flippedRows(channelOf(value.rgba, 0), w, h);
    const std::vector<float> b = flippedRows(channelOf(reference.rgba, 0), w, h);
    // The background is where the reference's depth (alpha) is 0.
    std::vector<unsigned char> mask(std::size_t(w) * h);
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = reference.rgba[4 * i + 3] > 0.0f ? 1 : 0;
    const std::vector<float> values = map.kind == ErrorMapKind::Flip
                                          ? flipMap(a.data(), b.data(), w, h)
                                          : differenceOf(a, b, map.kind == ErrorMapKind::Absolute);
    const std::vector<unsigned char> topDown = [&] {
        std::vector<unsigned char> out(mask.size());
        for (int y = 0; y < h; ++y)
            std::copy_n(mask.begin() + std::size_t(h - 1 - y) * w, w, out.begin() + std::size_t(y) * w);
        return out;
    }();
    written = writeImageFile(path, falseColourImage(values, topDown.data(), w, h, map));
    return true;
}

// The images of one pipeline's view: the final image into --out, every
// --save texture or error map.
bool saveImages(const HeadlessOptions& options, RenderSession& session, const std::string& name, bool tagged,
                const std::string& suffix)
{
    bool written = true;
    if (!options.outFolder.empty()) {
        FloatImage image;
        session.readFinalImage(image);
        written = writeImageFile(options.outFolder + "/" + slug(name) + suffix + ".png", image);
    }
    for (const auto& save : options.saves) {
        // One file per pipeline and view when there are several.
        std::string path = save.second;
        if (tagged || !suffix.empty()) {
            const std::size_t dot = path.find_last_of('.');
            const std::string tag = (tagged ? "-" + slug(name) : std::string()) + suffix;
            path = dot == std::string::npos ? path + tag : path.substr(0, dot) + tag + path.substr(dot);
        }
        bool mapWritten = false;
        if (saveErrorMap(save.first, path, mapWritten)) {
            written = mapWritten && written;
            continue;
        }
        FloatImage image;
        std::string error;
        if (!FrameRenderer::readTexture(save.first, image, error)) {
            say("--save " + save.first + ": " + error);
            written = false;
            continue;
        }
        written = writeImageFile(path, image) && written;
    }
    return written;
}

// One round's timed frames of a pipeline: each frame's time and its passes',
// and the round's frame median.
void timeFrames(const HeadlessOptions& options, RenderSession& session, Pipeline& pipeline, PipelineTimings& timing)
{
    session.usePipeline(&pipeline);
    std::vector<double> round;
    for (int f = 0; f < options.frames; ++f) {
        const double ms = session.renderFrame();
        round.push_back(ms);
        timing.frames.push_back(ms);
        for (const auto& pass : session.passDurations(pipeline)) {
            if (!timing.passes.count(pass.first))
                timing.order.push_back(pass.first);
            timing.passes[pass.first].push_back(pass.second);
        }
    }
    timing.roundMedians.push_back(medianOf(round));
}

// Every pipeline at the session's current view: warm-up frames, then the
// timed frames in interleaved rounds (the order rotating, so no pipeline
// always runs first or after the same one), then for each pipeline one frame
// of its own again, its reference when asked and its images.
bool renderView(const HeadlessOptions& options, RenderSession& session, const std::vector<std::string>& names,
                int view, std::map<std::string, PipelineTimings>& timings,
                std::vector<std::vector<std::string>>& roundOrders)
{
    std::vector<Pipeline*> pipelines;
    for (const std::string& name : names)
        pipelines.push_back(PipelineRegistry::instance().find(name));
    // The driver compiles shaders on the first draw.
    for (Pipeline* pipeline : pipelines) {
        session.usePipeline(pipeline);
        for (int f = 0; f < options.warmup; ++f)
            session.renderFrame();
    }
    for (int round = 0; round < options.rounds; ++round) {
        roundOrders.emplace_back();
        for (std::size_t i : roundOrder(pipelines.size(), static_cast<std::size_t>(round))) {
            timeFrames(options, session, *pipelines[i], timings[names[i]]);
            roundOrders.back().push_back(names[i]);
        }
    }
    bool ok = true;
    const std::string suffix = options.orbit > 0 ? orbitImageNumber(view) : std::string();
    for (std::size_t i = 0; i < pipelines.size(); ++i) {
        // The textures a reference, a metric or a save reads are this
        // pipeline's, from the first frame of its animation.
        session.usePipeline(pipelines[i]);
        session.renderFrame();
        if (options.reference && !traceAndCompare(options, session, *pipelines[i], timings[names[i]]))
            ok = false;
        ok = saveImages(options, session, names[i], names.size() > 1, suffix) && ok;
    }
    return ok;
}

// --timings FILE: FILE's JSON, the CSV beside it (FILE's extension
// replaced), the error figures in FILE-metrics.csv.
bool writeTimingFiles(const HeadlessOptions& options, const std::vector<std::string>& names,
                      const std::map<std::string, PipelineTimings>& timings, MachineRecord& machine,
                      const std::vector<std::vector<std::string>>& roundOrders)
{
    std::string base = options.timings;
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos)
        base = base.substr(0, dot);
    machine.loadAtEnd = Platform::loadAverage();
    return writeTimings(options.timings, base + ".csv", base + "-metrics.csv", options, names, timings, machine,
                        roundOrders);
}

// What the figures were measured on, at the start of the run.
MachineRecord machineAtStart(const HeadlessOptions& options)
{
    MachineRecord machine;
    machine.version = kavrenVersion;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    machine.renderer = renderer ? renderer : "";
    machine.glVersion = version ? version : "";
    machine.cpu = Platform::cpuModel();
    machine.cores = Platform::hardwareThreads();
    machine.capped = options.threads > 0;
    machine.threads = machine.capped ? options.threads : machine.cores;
    machine.loadAtStart = Platform::loadAverage();
    machine.date = Platform::utcDate();
    return machine;
}

} // namespace

int runHeadless(const HeadlessOptions& options)
{
    // Before the driver starts: it reads its thread count once.
    std::unique_ptr<Platform::ThreadCap> cap;
    if (options.threads > 0)
        cap = std::make_unique<Platform::ThreadCap>(options.threads);
    RenderSession session;
    std::string error;
    if (!session.start(error)) {
        say(error);
        return HeadlessFailed;
    }
    if (!RenderSession::chooseDataFolder(options.dataFolder, error)) {
        say(error);
        return HeadlessBadUsage;
    }
    if (!options.info.empty())
        return describeFiles(options);

    std::vector<std::string> names;
    bool failed = false;
    const int status = prepare(options, session, names, failed);
    if (status != HeadlessOk)
        return status;

    MachineRecord machine = machineAtStart(options);
    std::map<std::string, PipelineTimings> timings;
    std::vector<std::vector<std::string>> roundOrders;
    const int views = std::max(1, options.orbit);
    for (int view = 0; view < views; ++view) {
        // As orbit recording: each image one step further about the y axis.
        if (options.orbit > 0)
            orbitStep(session.camera(), qglviewer::Vec(0.0, 1.0, 0.0), views);
        if (!renderView(options, session, names, view, timings, roundOrders))
            failed = true;
    }
    // llvmpipe starts its rasteriser threads with its first frame.
    machine.driverThreads = Platform::threadsNamed("llvmpipe-");
    if (!options.timings.empty() && !writeTimingFiles(options, names, timings, machine, roundOrders))
        failed = true;
    std::cout.flush();
    return failed ? HeadlessFailed : HeadlessOk;
}

} // namespace Kavren
