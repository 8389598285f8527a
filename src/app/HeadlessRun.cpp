#include "app/HeadlessRun.h"

#include "app/HeadlessOptions.h"
#include "app/HeadlessReport.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "platform/Files.h"
#include "render/CameraFile.h"
#include "render/FrameRenderer.h"
#include "render/ImageMetrics.h"
#include "render/Orbit.h"
#include "render/ParameterValues.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
#include "render/ReferenceJob.h"
#include "render/RenderSession.h"
#include "scene/MeshInfo.h"

#include <QGLViewer/camera.h>
#include <cctype>
#include <iostream>
#include <map>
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
// --metrics texture against it.
bool traceAndCompare(const HeadlessOptions& options, RenderSession& session, const Pipeline& pipeline,
                     PipelineTimings& timing)
{
    ReferenceImage reference;
    GBufferImages gbuffer;
    double seconds = 0.0;
    std::string error;
    if (!session.traceReference(pipeline, options.rays, reference, gbuffer, seconds, error)) {
        say("--reference: " + error);
        return false;
    }
    timing.referenceSeconds += seconds;
    const std::vector<unsigned char> mask = geometryMask(gbuffer.position);
    const std::vector<float> truth = channelOf(reference.rgba, 0);
    bool compared = true;
    for (const std::string& texture : options.metrics) {
        TexelImage texels;
        if (!readTexture2D(texture, texels, error, reference.width, reference.height)) {
            say("--metrics " + texture + ": " + error);
            compared = false;
            continue;
        }
        const std::vector<float> value = channelOf(texels.rgba, 0);
        timing.metrics.emplace_back(texture, compareImages(value.data(), truth.data(), mask.data(), reference.width,
                                                           reference.height));
    }
    return compared;
}

// The images of one pipeline's view: the final image into --out, every
// --save texture.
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
        FloatImage image;
        std::string error;
        if (!FrameRenderer::readTexture(save.first, image, error)) {
            say("--save " + save.first + ": " + error);
            written = false;
            continue;
        }
        // One file per pipeline and view when there are several.
        std::string path = save.second;
        if (tagged || !suffix.empty()) {
            const std::size_t dot = path.find_last_of('.');
            const std::string tag = (tagged ? "-" + slug(name) : std::string()) + suffix;
            path = dot == std::string::npos ? path + tag : path.substr(0, dot) + tag + path.substr(dot);
        }
        written = writeImageFile(path, image) && written;
    }
    return written;
}

// One pipeline at the session's current view: warm-up and timed frames,
// the reference when asked, the images.
bool renderPipeline(const HeadlessOptions& options, RenderSession& session, const std::string& name,
                    const std::vector<std::string>& names, int view, PipelineTimings& timing)
{
    Pipeline* pipeline = PipelineRegistry::instance().find(name);
    session.usePipeline(pipeline);
    for (int f = 0; f <= options.frames; ++f) {
        const double ms = session.renderFrame();
        if (f == 0)
            continue; // warm-up: the driver compiles shaders on the first draw
        timing.frames.push_back(ms);
        for (const auto& pass : session.passDurations(*pipeline)) {
            if (!timing.passes.count(pass.first))
                timing.order.push_back(pass.first);
            timing.passes[pass.first].push_back(pass.second);
        }
    }
    bool ok = true;
    if (options.reference && !traceAndCompare(options, session, *pipeline, timing))
        ok = false;
    const std::string suffix = options.orbit > 0 ? orbitImageNumber(view) : std::string();
    return saveImages(options, session, name, names.size() > 1, suffix) && ok;
}

// --timings FILE: FILE's JSON, the CSV beside it (FILE's extension
// replaced), the error figures in FILE-metrics.csv.
bool writeTimingFiles(const HeadlessOptions& options, const std::vector<std::string>& names,
                      const std::map<std::string, PipelineTimings>& timings)
{
    std::string base = options.timings;
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos)
        base = base.substr(0, dot);
    return writeTimings(options.timings, base + ".csv", base + "-metrics.csv", options, names, timings);
}

} // namespace

int runHeadless(const HeadlessOptions& options)
{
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

    std::map<std::string, PipelineTimings> timings;
    const int views = std::max(1, options.orbit);
    for (int view = 0; view < views; ++view) {
        // As orbit recording: each image one step further about the y axis.
        if (options.orbit > 0)
            orbitStep(session.camera(), qglviewer::Vec(0.0, 1.0, 0.0), views);
        for (const std::string& name : names)
            if (!renderPipeline(options, session, name, names, view, timings[name]))
                failed = true;
    }
    if (!options.timings.empty() && !writeTimingFiles(options, names, timings))
        failed = true;
    std::cout.flush();
    return failed ? HeadlessFailed : HeadlessOk;
}

} // namespace Kavren
