#include "app/HeadlessRun.h"

#include "app/HeadlessOptions.h"
#include "app/HeadlessReport.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "platform/Files.h"
#include "platform/Notices.h"
#include "render/CameraFile.h"
#include "render/FrameRenderer.h"
#include "render/ImageMetrics.h"
#include "render/Orbit.h"
#include "render/OutputNames.h"
#include "render/ParameterValues.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
#include "render/ReferenceJob.h"
#include "render/RenderSession.h"
#include "scene/MeshInfo.h"

#include <OpenMesh/Core/System/omstream.hh>
#include <QGLViewer/camera.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace Kavren {

namespace {

bool isFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void say(const std::string& message) { std::cerr << "kavren-render: " << message << std::endl; }

// Standard output holds only what was asked for (--info, --list): whatever
// the layers below print there goes to standard error for the run, and
// notices (listing, import steps) only with --verbose.
class AskedOutput {
public:
    explicit AskedOutput(bool verbose)
    {
        std::cout.flush();
        std::fflush(stdout);
        asked = ::dup(1);
        if (asked >= 0)
            ::dup2(2, 1);
        Platform::setNoticesShown(verbose);
        if (!verbose) {
            ::omlog().disable();
            ::omout().disable();
        }
    }
    ~AskedOutput()
    {
        std::cout.flush();
        std::fflush(stdout);
        if (asked >= 0) {
            ::dup2(asked, 1);
            ::close(asked);
        }
    }
    AskedOutput(const AskedOutput&) = delete;
    AskedOutput& operator=(const AskedOutput&) = delete;

    bool write(const std::string& text)
    {
        std::size_t done = 0;
        while (asked >= 0 && done < text.size()) {
            const ssize_t n = ::write(asked, text.data() + done, text.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return asked >= 0;
    }

private:
    int asked = -1;
};

// A line on standard error that rewrites itself, only on a terminal.
class Progress {
public:
    explicit Progress(int steps) : steps(steps), shown(steps > 0 && ::isatty(2)) {}
    ~Progress()
    {
        if (shown && printed)
            std::cerr << "\r\033[K" << std::flush;
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void step(const std::string& what)
    {
        ++done;
        if (!shown)
            return;
        std::cerr << "\r\033[Kkavren-render: " << done << "/" << steps << " " << what << std::flush;
        printed = true;
    }

private:
    int steps = 0;
    int done = 0;
    bool shown = false;
    bool printed = false;
};

// --info: what the files hold, without loading the data folder or rendering.
int describeFiles(const HeadlessOptions& options, AskedOutput& out)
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
    if (!out.write(meshInfoJson(infos)))
        failed = true;
    return failed ? HeadlessFailed : HeadlessOk;
}

// The pipelines the options name, each once, in their order; false when
// one is unknown.
bool pipelinesNamed(const HeadlessOptions& options, std::vector<std::string>& names)
{
    bool known = true;
    auto take = [&](const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    for (const std::string& name : options.pipelines) {
        if (name == "all") {
            for (const auto& entry : PipelineRegistry::instance())
                take(entry.first);
        } else if (PipelineRegistry::instance().find(name)) {
            take(name);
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

// --camera, --camera-from-file, then --look-from, --look-at, --fov and --fit.
bool placeCamera(const HeadlessOptions& options, RenderSession& session)
{
    qglviewer::Camera& camera = session.camera();
    if (!options.camera.empty()) {
        CameraState state;
        std::string error;
        if (!readCameraFile(Platform::resolveDataPath(options.camera), state, error)) {
            say("--camera: " + error);
            return false;
        }
        applyCameraState(state, camera);
    }
    if (options.cameraFromFile >= 0) {
        std::string error;
        if (!session.useFileCamera(options.cameraFromFile, error)) {
            say("--camera-from-file: " + error);
            return false;
        }
    }
    if (options.lookFrom)
        camera.setPosition(qglviewer::Vec(options.from[0], options.from[1], options.from[2]));
    if (options.lookAt)
        camera.lookAt(qglviewer::Vec(options.at[0], options.at[1], options.at[2]));
    if (options.fieldOfView > 0.0)
        camera.setFieldOfView(options.fieldOfView);
    if (options.fit && !session.fitScene()) {
        say("--fit: no scene to frame");
        return false;
    }
    return true;
}

struct Plan {
    std::vector<std::string> pipelines;
    std::string json, csv, metricsCsv; // --timings files
};

std::string imageTag(const Plan& plan, const std::string& pipeline, int view, bool orbit)
{
    return (plan.pipelines.size() > 1 ? "-" + fileNamePart(pipeline) : std::string()) +
           (orbit ? orbitImageNumber(view) : std::string());
}

std::string finalImagePath(const HeadlessOptions& options, const std::string& pipeline, int view)
{
    return (std::filesystem::path(options.outFolder) /
            (fileNamePart(pipeline) + (options.orbit > 0 ? orbitImageNumber(view) : std::string()) + ".png"))
        .string();
}

// Every file the run will write, refused before rendering when two are
// one file or one cannot be an image.
bool planOutputs(const HeadlessOptions& options, Plan& plan, std::string& error)
{
    OutputFiles files;
    for (const auto& save : options.saves) {
        std::string kind = std::filesystem::path(save.second).extension().string();
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
        if (kind != ".png" && kind != ".pfm" && kind != ".exr") {
            error = "--save " + save.first + "=" + save.second + ": not a .png, .pfm or .exr file";
            return false;
        }
    }
    for (int view = 0; view < std::max(1, options.orbit); ++view)
        for (const std::string& name : plan.pipelines) {
            if (!options.outFolder.empty())
                files.add(finalImagePath(options, name, view), "the final image of \"" + name + "\"");
            for (const auto& save : options.saves)
                files.add(taggedPath(save.second, imageTag(plan, name, view, options.orbit > 0)),
                          "--save " + save.first + " of \"" + name + "\"");
        }
    if (!options.timings.empty()) {
        // BASE.json and BASE.csv whatever BASE's dots; a BASE given as the
        // JSON file's name keeps working.
        std::string base = options.timings;
        if (base.size() > 5 && base.compare(base.size() - 5, 5, ".json") == 0)
            base.resize(base.size() - 5);
        if (base.empty() || base.back() == '/' || std::filesystem::path(base).filename() == "." ||
            std::filesystem::path(base).filename() == "..") {
            error = "--timings " + options.timings + ": no file name to write";
            return false;
        }
        plan.json = base + ".json";
        plan.csv = base + ".csv";
        plan.metricsCsv = base + "-metrics.csv";
        files.add(plan.json, "--timings' JSON");
        files.add(plan.csv, "--timings' CSV");
        if (!options.metrics.empty())
            files.add(plan.metricsCsv, "--timings' error figures");
    }
    return files.distinct(error);
}

// The data folder into the registries; false when it cannot be read,
// failed when a program in it did not link.
bool loadData(RenderSession& session, bool& failed)
{
    std::string error;
    std::vector<std::string> problems;
    if (!session.loadDataFolder(problems, error)) {
        say(error);
        return false;
    }
    for (const std::string& problem : problems)
        say(problem);
    failed = !problems.empty();
    return true;
}

// Everything up to the first frame: the data folder, values, scene, camera
// and target. An exit status when the run cannot go on.
int prepare(const HeadlessOptions& options, RenderSession& session, Plan& plan, bool& failed)
{
    std::string error;
    if (!loadData(session, failed))
        return HeadlessFailed;
    for (const auto& setting : options.sets) {
        if (!setDeclaredValue(setting.first, setting.second, error)) {
            say(error);
            return HeadlessBadUsage;
        }
    }
    if (!pipelinesNamed(options, plan.pipelines))
        failed = true;
    if (!planOutputs(options, plan, error)) {
        say(error);
        return HeadlessBadUsage;
    }
    if ((!options.scene.empty() || !options.mesh.empty()) &&
        !session.loadScene(options.scene.empty() ? options.mesh : options.scene, options.scene.empty(), error)) {
        say(error);
        return HeadlessFailed;
    }
    if (!session.setSize(options.width, options.height, error)) {
        say(error);
        return HeadlessFailed;
    }
    if (!placeCamera(options, session))
        return HeadlessFailed;
    session.setAnimationFrame(options.animationFrame);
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
bool saveImages(const HeadlessOptions& options, RenderSession& session, const Plan& plan, const std::string& name,
                int view)
{
    bool written = true;
    if (!options.outFolder.empty()) {
        FloatImage image;
        session.readFinalImage(image);
        written = writeImageFile(finalImagePath(options, name, view), image);
    }
    for (const auto& save : options.saves) {
        FloatImage image;
        std::string error;
        if (!FrameRenderer::readTexture(save.first, image, error)) {
            say("--save " + save.first + ": " + error);
            written = false;
            continue;
        }
        written = writeImageFile(taggedPath(save.second, imageTag(plan, name, view, options.orbit > 0)), image) &&
                  written;
    }
    return written;
}

// One pipeline at the session's current view: warm-up and timed frames,
// the reference when asked, the images.
bool renderPipeline(const HeadlessOptions& options, RenderSession& session, const Plan& plan,
                    const std::string& name, int view, PipelineTimings& timing)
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
    return saveImages(options, session, plan, name, view) && ok;
}

int render(const HeadlessOptions& options, RenderSession& session)
{
    Plan plan;
    bool failed = false;
    const int status = prepare(options, session, plan, failed);
    if (status != HeadlessOk)
        return status;
    std::map<std::string, PipelineTimings> timings;
    const int views = std::max(1, options.orbit);
    Progress progress(options.reference || options.frames > 10 || views > 1
                          ? views * static_cast<int>(plan.pipelines.size())
                          : 0);
    for (int view = 0; view < views; ++view) {
        // As orbit recording: each image one step further about the y axis.
        if (options.orbit > 0)
            orbitStep(session.camera(), qglviewer::Vec(0.0, 1.0, 0.0), views);
        for (const std::string& name : plan.pipelines) {
            progress.step((options.orbit > 0 ? "view " + std::to_string(view) + ", " : std::string()) + name);
            if (!renderPipeline(options, session, plan, name, view, timings[name]))
                failed = true;
        }
    }
    if (!options.timings.empty() &&
        !writeTimings(plan.json, plan.csv, plan.metricsCsv, options, plan.pipelines, timings))
        failed = true;
    return failed ? HeadlessFailed : HeadlessOk;
}

} // namespace

int runHeadless(const HeadlessOptions& options)
{
    AskedOutput out(options.verbose);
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
        return describeFiles(options, out);
    if (options.list) {
        bool failed = false;
        if (!loadData(session, failed))
            return HeadlessFailed;
        return out.write(dataFolderJson()) && !failed ? HeadlessOk : HeadlessFailed;
    }
    return render(options, session);
}

} // namespace Kavren
