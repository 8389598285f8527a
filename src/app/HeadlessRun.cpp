#include <GL/glew.h>

#include "app/HeadlessRun.h"

#include "app/HeadlessOptions.h"
#include "app/HeadlessReport.h"
#include "app/Version.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "platform/Files.h"
#include "platform/Machine.h"
#include "platform/Notices.h"
#include "render/DataFolderListing.h"
#include "render/CameraFile.h"
#include "render/FalseColour.h"
#include "render/FrameRenderer.h"
#include "render/FrameState.h"
#include "render/ImageMetrics.h"
#include "render/Orbit.h"
#include "render/OutputNames.h"
#include "render/ParameterValues.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
#include "render/ReferenceJob.h"
#include "render/RenderSession.h"
#include "render/Statistics.h"
#include "scene/MeshInfo.h"

#include <OpenMesh/Core/System/omstream.hh>
#include <QGLViewer/camera.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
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
    explicit Progress(int steps)
        : steps(steps)
        , shown(steps > 0 && ::isatty(2))
    {
    }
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

// One run of the pipelines: a --variants line, or the plain run (no tag,
// no values of its own).
struct Variant {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> sets; // the command line's, then its own
    std::string json, csv, metricsCsv, temporalCsv;        // --timings files
};

struct Plan {
    std::vector<std::string> pipelines;
    std::vector<Variant> variants;
};

// A variant's file: its tag before the extension ("ao.png" of variant r2 is
// "ao.r2.png"); the plain run's is the file itself.
std::string variantPath(const std::string& path, const Variant& variant)
{
    return variant.tag.empty() ? path : taggedPath(path, "." + variant.tag);
}

std::string imageTag(const Plan& plan, const std::string& pipeline, int view, bool orbit)
{
    return (plan.pipelines.size() > 1 ? "-" + fileNamePart(pipeline) : std::string()) +
           (orbit ? orbitImageNumber(view) : std::string());
}

std::string finalImagePath(const HeadlessOptions& options, const Variant& variant, const std::string& pipeline,
                           int view)
{
    return variantPath(
        (std::filesystem::path(options.outFolder) /
         (fileNamePart(pipeline) + (options.orbit > 0 ? orbitImageNumber(view) : std::string()) + ".png"))
            .string(),
        variant);
}

std::string savePath(const HeadlessOptions& options, const Plan& plan, const Variant& variant, const std::string& path,
                     const std::string& pipeline, int view)
{
    return variantPath(taggedPath(path, imageTag(plan, pipeline, view, options.orbit > 0)), variant);
}

// The variants to render: each line of --variants, else the plain run.
std::vector<Variant> variantsOf(const HeadlessOptions& options)
{
    std::vector<Variant> variants;
    for (const HeadlessVariant& line : options.variants) {
        Variant variant;
        variant.tag = line.tag;
        variant.sets = options.sets;
        variant.sets.insert(variant.sets.end(), line.sets.begin(), line.sets.end());
        variants.push_back(variant);
    }
    if (variants.empty()) {
        variants.emplace_back();
        variants.back().sets = options.sets;
    }
    return variants;
}

// Every file the run will write, for every variant, refused before
// rendering when two are one file or one cannot be an image.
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
    for (const Variant& variant : plan.variants) {
        const std::string of = variant.tag.empty() ? std::string() : " (variant " + variant.tag + ")";
        for (int view = 0; view < std::max(1, options.orbit); ++view)
            for (const std::string& name : plan.pipelines) {
                if (!options.outFolder.empty())
                    files.add(finalImagePath(options, variant, name, view), "the final image of \"" + name + "\"" + of);
                for (const auto& save : options.saves)
                    files.add(savePath(options, plan, variant, save.second, name, view),
                              "--save " + save.first + " of \"" + name + "\"" + of);
            }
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
        for (Variant& variant : plan.variants) {
            const std::string of = variant.tag.empty() ? std::string() : " (variant " + variant.tag + ")";
            variant.json = variantPath(base + ".json", variant);
            variant.csv = variantPath(base + ".csv", variant);
            variant.metricsCsv = variantPath(base + "-metrics.csv", variant);
            variant.temporalCsv = variantPath(base + "-temporal.csv", variant);
            files.add(variant.json, "--timings' JSON" + of);
            files.add(variant.csv, "--timings' CSV" + of);
            if (!options.metrics.empty())
                files.add(variant.metricsCsv, "--timings' error figures" + of);
            if (!options.metricsTemporal.empty())
                files.add(variant.temporalCsv, "--timings' temporal figures" + of);
        }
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

// A variant's values on the data folder's (the plain run's on what is set);
// false with the reason said.
bool applyValues(const HeadlessOptions& options, RenderSession& session, const Variant& variant)
{
    if (!options.variants.empty())
        session.resetValues();
    for (const auto& setting : variant.sets) {
        std::string error;
        if (!setDeclaredValue(setting.first, setting.second, error)) {
            say((variant.tag.empty() ? std::string() : "variant " + variant.tag + ": ") + error);
            return false;
        }
    }
    return true;
}

// Everything up to the first frame: the data folder, values (every
// variant's checked), scene, camera and target. An exit status when the run
// cannot go on.
int prepare(const HeadlessOptions& options, RenderSession& session, Plan& plan, bool& failed)
{
    std::string error;
    if (!loadData(session, failed))
        return HeadlessFailed;
    plan.variants = variantsOf(options);
    for (const Variant& variant : plan.variants)
        if (!applyValues(options, session, variant))
            return HeadlessBadUsage;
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
    // Only the final images show the axis; textures and figures never do.
    session.setDrawAxis(!options.outFolder.empty());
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
    request.noiseFloor = !options.metrics.empty();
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
        m.floor = traced.floor;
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
    // The background is where the reference's depth (alpha) is 0; rows top
    // first, as image files hold them.
    std::vector<unsigned char> mask(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            mask[std::size_t(y) * w + x] = reference.rgba[4 * (std::size_t(h - 1 - y) * w + x) + 3] > 0.0f ? 1 : 0;
    const std::vector<float> values = map.kind == ErrorMapKind::Flip
                                          ? flipMap(a.data(), b.data(), w, h)
                                          : differenceOf(a, b, map.kind == ErrorMapKind::Absolute);
    written = writeImageFile(path, falseColourImage(values, mask.data(), w, h, map));
    return true;
}

// The images of one pipeline's view: the final image into --out, every
// --save texture or error map.
bool saveImages(const HeadlessOptions& options, RenderSession& session, const Plan& plan, const Variant& variant,
                const std::string& name, int view)
{
    bool written = true;
    if (!options.outFolder.empty()) {
        FloatImage image;
        session.readFinalImage(image);
        written = writeImageFile(finalImagePath(options, variant, name, view), image);
    }
    for (const auto& save : options.saves) {
        const std::string path = savePath(options, plan, variant, save.second, name, view);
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

// The mean |now - before reprojected| of the first channel over pixels that
// are geometry now and whose previous position (the motion target's offset
// back, nearest texel) was geometry too; -1 without such pixels.
double reprojectedDifference(const TexelImage& now, const TexelImage& before, const TexelImage& motion,
                             const std::vector<unsigned char>& maskNow, const std::vector<unsigned char>& maskBefore)
{
    const int w = now.width, h = now.height;
    double sum = 0.0;
    long long count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (!maskNow[i])
                continue;
            const double u = (x + 0.5) / w - motion.rgba[4 * i];
            const double v = (y + 0.5) / h - motion.rgba[4 * i + 1];
            const int px = static_cast<int>(std::floor(u * w)), py = static_cast<int>(std::floor(v * h));
            if (px < 0 || py < 0 || px >= w || py >= h)
                continue;
            const std::size_t j = static_cast<std::size_t>(py) * w + px;
            if (!maskBefore[j])
                continue;
            sum += std::fabs(now.rgba[4 * i] - before.rgba[4 * j]);
            ++count;
        }
    return count ? sum / count : -1.0;
}

// --metrics-temporal: from cleared history, frames with the camera turned a
// small step about the y axis before each; each frame's texture against the
// last one reprojected. The camera is put back afterwards.
bool measureFlicker(const HeadlessOptions& options, RenderSession& session, Pipeline& pipeline, PipelineTimings& timing)
{
    qglviewer::Camera& camera = session.camera();
    const qglviewer::Vec position = camera.position();
    const qglviewer::Quaternion orientation = camera.orientation();
    const int stepsPerTurn = static_cast<int>(std::lround(360.0 / flickerStepDegrees));
    bool measured = true;
    for (const std::string& texture : options.metricsTemporal) {
        const std::string unwritten = unwrittenTexture(&pipeline, texture);
        if (!unwritten.empty()) {
            say("--metrics-temporal " + texture + ": " + unwritten);
            measured = false;
            continue;
        }
        session.usePipeline(&pipeline);
        FrameState::instance().invalidateHistory();
        TexelImage before;
        std::vector<unsigned char> maskBefore;
        std::vector<double> differences;
        std::string error;
        for (int f = 0; f < flickerFrames; ++f) {
            if (f > 0)
                orbitStep(camera, qglviewer::Vec(0.0, 1.0, 0.0), stepsPerTurn);
            session.renderFrame();
            TexelImage now, motion, where;
            if (!readTexture2D(texture, now, error) ||
                !readTexture2D("gbufferMotion", motion, error, now.width, now.height) ||
                !readTexture2D("gbufferPosition", where, error, now.width, now.height)) {
                say("--metrics-temporal " + texture + ": " + error);
                measured = false;
                break;
            }
            const std::vector<unsigned char> mask = geometryMask(where.rgba);
            if (f > 0) {
                const double d = reprojectedDifference(now, before, motion, mask, maskBefore);
                if (d >= 0.0)
                    differences.push_back(d);
            }
            before = std::move(now);
            maskBefore = mask;
        }
        camera.setPosition(position);
        camera.setOrientation(orientation);
        timing.flicker.emplace_back(texture, differences);
    }
    camera.setPosition(position);
    camera.setOrientation(orientation);
    return measured;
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
bool renderView(const HeadlessOptions& options, RenderSession& session, const Plan& plan, const Variant& variant,
                int view, std::map<std::string, PipelineTimings>& timings,
                std::vector<std::vector<std::string>>& roundOrders, Progress& progress)
{
    const std::vector<std::string>& names = plan.pipelines;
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
    for (std::size_t i = 0; i < pipelines.size(); ++i) {
        progress.step((variant.tag.empty() ? std::string() : variant.tag + ", ") +
                      (options.orbit > 0 ? "view " + std::to_string(view) + ", " : std::string()) + names[i]);
        // The textures a reference, a metric or a save reads are this
        // pipeline's, from a frame of its own.
        session.usePipeline(pipelines[i]);
        if (options.stillFrames > 0) {
            // --still-frames N: the N-th frame of an accumulation that starts
            // from no history, whatever the timed frames left in it.
            FrameState::instance().invalidateHistory();
            for (int f = 0; f < options.stillFrames; ++f)
                session.renderFrame();
        } else {
            session.renderFrame();
        }
        if (options.reference && !traceAndCompare(options, session, *pipelines[i], timings[names[i]]))
            ok = false;
        ok = saveImages(options, session, plan, variant, names[i], view) && ok;
        if (!options.metricsTemporal.empty() && !measureFlicker(options, session, *pipelines[i], timings[names[i]]))
            ok = false;
    }
    return ok;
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

// One variant from its first frame to its files; false when something it
// asked for failed.
bool renderVariant(const HeadlessOptions& options, RenderSession& session, const Plan& plan, const Variant& variant,
                   Progress& progress)
{
    bool ok = true;
    MachineRecord machine = machineAtStart(options);
    std::map<std::string, PipelineTimings> timings;
    std::vector<std::vector<std::string>> roundOrders;
    const int views = std::max(1, options.orbit);
    for (int view = 0; view < views; ++view) {
        // As orbit recording: each image one step further about the y axis.
        if (options.orbit > 0)
            orbitStep(session.camera(), qglviewer::Vec(0.0, 1.0, 0.0), views);
        if (!renderView(options, session, plan, variant, view, timings, roundOrders, progress))
            ok = false;
    }
    // llvmpipe starts its rasteriser threads with its first frame.
    machine.driverThreads = Platform::threadsNamed("llvmpipe-");
    machine.loadAtEnd = Platform::loadAverage();
    if (!options.timings.empty()) {
        // The figures record the values this variant rendered with.
        HeadlessOptions run = options;
        run.sets = variant.sets;
        if (!writeTimings(variant.json, variant.csv, variant.metricsCsv, variant.temporalCsv, run, plan.pipelines,
                          timings, machine, roundOrders))
            ok = false;
    }
    return ok;
}

int render(const HeadlessOptions& options, RenderSession& session)
{
    Plan plan;
    bool failed = false;
    const int status = prepare(options, session, plan, failed);
    if (status != HeadlessOk)
        return status;
    const int views = std::max(1, options.orbit);
    const int variants = static_cast<int>(plan.variants.size());
    Progress progress(options.reference || options.frames * options.rounds > 10 || views > 1 || variants > 1
                          ? variants * views * static_cast<int>(plan.pipelines.size())
                          : 0);
    // Each variant starts where a run of its own would: the data folder's
    // values with its own on them, the placed camera, no frame before.
    const qglviewer::Camera placed = session.camera();
    std::vector<std::string> failedTags;
    for (const Variant& variant : plan.variants) {
        if (!options.variants.empty()) {
            // Every variant's values were taken before the first frame; a
            // refusal now fails this variant alone.
            if (!applyValues(options, session, variant)) {
                failedTags.push_back(variant.tag);
                continue;
            }
            session.camera() = placed;
            session.resetFrames();
        }
        if (!renderVariant(options, session, plan, variant, progress))
            failedTags.push_back(variant.tag);
    }
    if (!options.variants.empty() && !failedTags.empty()) {
        std::string tags;
        for (const std::string& tag : failedTags)
            tags += " " + tag;
        say("variants that failed:" + tags);
    }
    return failed || !failedTags.empty() ? HeadlessFailed : HeadlessOk;
}

} // namespace

int runHeadless(const HeadlessOptions& options)
{
    // Before the driver starts: it reads its thread count once.
    std::unique_ptr<Platform::ThreadCap> cap;
    if (options.threads > 0)
        cap = std::make_unique<Platform::ThreadCap>(options.threads);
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
