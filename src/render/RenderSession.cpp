/*
 * Runs the renderer without a window, from creating a GL context to reading images back and
 * tracing a reference. A session owns its context, offscreen target and camera, but programs,
 * scenes, pipelines and frame state sit in process-wide singletons, so a change made there reaches
 * beyond the session. start has to succeed before GL work, and setSize before renderFrame or
 * readFinalImage, which use the target without a check. traceReference reads the textures a
 * rendered frame left behind and keeps its last result for a request with equal inputs.
 */
#include <GL/glew.h>

#include "render/RenderSession.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/Texture.h"
#include "math/Math.h"
#include "platform/Clock.h"
#include "platform/EglContext.h"
#include "platform/Files.h"
#include "platform/GLContext.h"
#include "render/CameraFile.h"
#include "render/DataFolder.h"
#include "render/DescriptionFile.h"
#include "render/FrameBufferObject.h"
#include "render/FrameRenderer.h"
#include "render/FrameState.h"
#include "render/PassTimer.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
#include "render/ReferenceJob.h"
#include "render/SceneGeometry.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/SceneRegistry.h"

#include <QGLViewer/qglviewer.h>
#include <algorithm>
#include <exception>
#include <iostream>
#include <sys/stat.h>

namespace Kavren {

namespace {

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be examined
// does not.
bool isFolder(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Both counts become double before the division, so fractions survive: 2500 ticks at 1000000 a
// second give 0.0025.
double secondsSince(std::int64_t start)
{
    return static_cast<double>(Platform::performanceCounter() - start) /
           static_cast<double>(Platform::performanceFrequency());
}

} // namespace

// A colour and depth target of the final image's size: the window the
// viewer would have, as a framebuffer object.
class RenderSession::FinalTarget {
public:
    // Leaves the new framebuffer bound. Completeness is only recorded here, so the owner must ask
    // isComplete before drawing into it.
    FinalTarget(int width, int height)
    {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(2, renderbuffers);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    // Needs the context that made the objects to be current, which is why the session drops its
    // target before its context.
    ~FinalTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(2, renderbuffers);
        glDeleteFramebuffers(1, &framebuffer);
    }
    // A copy would hold the same GL names and delete them a second time.
    FinalTarget(const FinalTarget&) = delete;
    FinalTarget& operator=(const FinalTarget&) = delete;

    void bind() const { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer); }
    bool isComplete() const { return complete; }

private:
    GLuint framebuffer = 0;
    GLuint renderbuffers[2] = {0, 0};
    bool complete = false;
};

// Each program's declarations as the data folder made them.
struct RenderSession::DeclaredDefaults {
    // Keyed by the program's name in GpuProgramRegistry, so resetValues can look up the program
    // that has the name at that time.
    std::map<std::string, std::vector<DeclaredParameter>> programs;
};

// The scene radius also bears on the near and far planes libQGLViewer derives, so it matters even
// before fitScene or a file camera moves the view.
RenderSession::RenderSession()
{
    view.setSceneRadius(20.0);
    view.setSceneCenter(qglviewer::Vec(0.0, 0.0, 0.0));
    view.setPosition(qglviewer::Vec(0.0, 0.0, 5.0));
}

// The target's and the passes' framebuffers go before the context they
// belong to.
RenderSession::~RenderSession()
{
    target.reset();
    // The pool is a singleton and outlives the session, so its framebuffers have to be released
    // while their context still exists.
    if (context && context->isValid())
        FrameBufferPool::instance().release();
}

// The order matters: GLEW can load its entry points only with a context current, and the GL calls
// after it go through those entry points.
bool RenderSession::start(std::string& error)
{
    context = std::make_unique<Platform::EglContext>();
    if (!context->isValid()) {
        error = context->why();
        return false;
    }
    std::string glewError;
    if (!Platform::initialiseGlew(glewError)) {
        error = "Error Initializing Glew: " + glewError;
        return false;
    }
    // Framebuffer names belong to one context, so the pool has to learn of the new one before a
    // pass asks it for a framebuffer.
    FrameBufferPool::instance().contextChanged();
    FrameRenderer::setFixedState();
    return true;
}

bool RenderSession::chooseDataFolder(const std::string& chosen, std::string& error)
{
    std::string folder = chosen;
    // An existing ./data wins over the installed folder. When neither exists, folder stays empty
    // and the call succeeds without setting a data folder.
    if (folder.empty() && !isFolder("./data") && isFolder(Platform::installedDataFolder()))
        folder = Platform::installedDataFolder();
    if (folder.empty())
        return true;
    if (!isFolder(folder)) {
        error = "--data " + folder + ": no such folder";
        return false;
    }
    Platform::setDataFolder(folder);
    return true;
}

bool RenderSession::loadDataFolder(std::vector<std::string>& problems, std::string& error)
{
    // The qualified name reaches the namespace's function; unqualified, it would find this method.
    if (!Kavren::loadDataFolder()) {
        error = "cannot read the data folder " + Platform::dataFolder();
        return false;
    }
    for (const auto& entry : GpuProgramRegistry::instance()) {
        // A program that failed to link is reported but does not fail the load, so the caller
        // decides whether to go on.
        const GLSLGpuProgram* glsl = entry.second ? entry.second->getGLSLGpuProgram() : nullptr;
        if (glsl && !glsl->isLinked())
            problems.push_back("GPU program " + entry.first + ": " + glsl->failure());
    }
    // The snapshot must be taken before anything sets a parameter, or resetValues would bring back
    // the changed values. Loading again replaces it.
    defaults = std::make_unique<DeclaredDefaults>();
    for (const auto& entry : GpuProgramRegistry::instance())
        if (entry.second)
            defaults->programs[entry.first] = entry.second->declaredParameters();
    return true;
}

// Plain values are set back at once, while sample patterns are first compared and then regenerated
// together if one differs. Programs that have left the registry are skipped, and without a loaded
// data folder nothing happens.
void RenderSession::resetValues()
{
    if (!defaults)
        return;
    for (const auto& program : defaults->programs) {
        GpuProgram* current = GpuProgramRegistry::instance().find(program.first);
        if (!current)
            continue;
        // Holds the declarations as they stand before this reset, for the pattern comparison
        // below.
        const std::vector<DeclaredParameter> now = current->declaredParameters();
        bool patternChanged = false;
        for (const DeclaredParameter& p : program.second) {
            if (p.kind == DeclaredParameter::Float)
                current->setParameter(p.name, p.real);
            else if (p.kind == DeclaredParameter::Bool)
                current->setParameter(p.name, p.integer != 0);
            else if (p.kind == DeclaredParameter::Int)
                current->setParameter(p.name, p.integer);
            else
                patternChanged =
                    patternChanged || std::none_of(now.begin(), now.end(), [&](const DeclaredParameter& q) {
                        // A pattern counts as unchanged only if a current declaration has the same
                        // name, size and all four counts. One declared with size 4 that now has
                        // size 8 finds no match and sets patternChanged.
                        return q.kind == p.kind && q.name == p.name && q.patternSize == p.patternSize &&
                               std::equal(q.counts, q.counts + 4, p.counts);
                    });
        }
        // The patterns share the program's sample-count uniforms: all of
        // them again, in the loader's order, when one was changed.
        for (const DeclaredParameter& p : program.second)
            if (patternChanged && p.kind == DeclaredParameter::SamplePattern) {
                generateDeclaredPattern(*current, p.name, p.binding, p.patternSize, p.counts);
                // The declaration is put back along with the samples because the comparison above
                // goes by declarations.
                current->redeclareParameter(p);
            }
    }
}

void RenderSession::resetFrames() { FrameState::instance().restart(); }

// Loads first and validates afterwards. An exception from the loader goes to stderr and counts as
// a failed load, so callers see only false and the reason in error.
bool RenderSession::loadScene(const std::string& path, bool meshFile, std::string& error)
{
    SceneFileLoader loader;
    bool loaded = false;
    try {
        loaded = meshFile ? loader.loadMesh(Platform::resolveDataPath(path))
                          : loader.loadScene(Platform::resolveDataPath(path));
    } catch (const std::exception& exception) {
        std::cerr << exception.what() << std::endl;
    }
    Scene* scene = loader.lastScene();
    // A mesh file's loader says false when it gave nothing to draw, with its
    // scene made all the same: the checks below name what is missing.
    if ((!loaded && !meshFile) || !scene) {
        error = "cannot load " + path;
        return false;
    }
    // The loaders make an entity whatever its file held: a typo, a folder
    // or an image would render an empty picture.
    if (scene->entities().empty()) {
        error = "cannot load " + path + ": no entity";
        return false;
    }
    for (const auto& entity : scene->entities()) {
        // One non-empty mesh among an entity's frames is enough; null frames are passed over. A
        // single entity without geometry rejects the whole scene.
        bool geometry = false;
        for (const Mesh* mesh : entity.second->frames())
            geometry = geometry || (mesh && !mesh->positions.empty());
        if (!geometry) {
            error = "cannot load " + path + (meshFile ? std::string() : ": entity \"" + entity.first + "\"") +
                    ": no geometry";
            return false;
        }
    }
    // Reached only after the checks, so a rejected scene is not made current here.
    SceneRegistry::instance().setCurrent(scene);
    return true;
}

// Without a current scene the list is empty, so any n fails with a count of 0 in the message.
bool RenderSession::useFileCamera(int n, std::string& error)
{
    Scene* scene = SceneRegistry::instance().current();
    const std::vector<FileCamera> cameras = scene ? scene->fileCameras() : std::vector<FileCamera>();
    if (n < 0 || static_cast<std::size_t>(n) >= cameras.size()) {
        error = "camera " + std::to_string(n) + " asked for, the scene's files hold " + std::to_string(cameras.size());
        return false;
    }
    applyFileCamera(cameras[static_cast<std::size_t>(n)], view);
    return true;
}

// Takes the box around the scene's world-space vertices and fits the sphere around that box.
bool RenderSession::fitScene()
{
    Scene* scene = SceneRegistry::instance().current();
    if (!scene)
        return false;
    const TriangleSoup soup = gatherSceneTriangles(*scene, Matrix4::identity());
    if (soup.positions.empty())
        return false;
    // Seeded from the first vertex rather than zero, since a zero would stretch the box to the
    // origin for a scene that lies away from it.
    float low[3], high[3];
    for (int c = 0; c < 3; ++c)
        low[c] = high[c] = soup.positions[static_cast<std::size_t>(c)];
    // Positions are packed x, y, z, so i % 3 is the axis.
    for (std::size_t i = 0; i < soup.positions.size(); ++i) {
        low[i % 3] = std::min(low[i % 3], soup.positions[i]);
        high[i % 3] = std::max(high[i % 3], soup.positions[i]);
    }
    const qglviewer::Vec a(low[0], low[1], low[2]), b(high[0], high[1], high[2]);
    // The radius is half the box's diagonal: corners (0, 0, 0) and (2, 4, 4) give centre (1, 2, 2)
    // and radius 3. The lower bound keeps the radius above zero when the vertices coincide.
    view.fitSphere((a + b) / 2.0, std::max(0.5 * (b - a).norm(), 1e-6));
    return true;
}

// The old target goes before the new one is made, so the two never take memory together. After a
// failure there is no target, and another call must succeed before the next frame.
bool RenderSession::setSize(int width, int height, std::string& error)
{
    target.reset();
    target = std::make_unique<FinalTarget>(width, height);
    if (!target->isComplete()) {
        target.reset();
        error = "no framebuffer of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    imageWidth = width;
    imageHeight = height;
    view.setScreenWidthAndHeight(width, height);
    return true;
}

// Narrows to float and keeps the element order, so the translation stays in elements 12 to 14,
// where gatherReferenceInputs reads it.
Matrix4 RenderSession::viewMatrix() const
{
    GLdouble m[16];
    view.getModelViewMatrix(m);
    Matrix4 matrix;
    for (int i = 0; i < 16; ++i)
        matrix[i] = static_cast<float>(m[i]);
    return matrix;
}

// The reset lets pipelines rendered one after another start the scene's animations from the same
// point, so their frames can be compared.
void RenderSession::usePipeline(Pipeline* pipeline)
{
    PipelineRegistry::instance().setCurrent(pipeline);
    if (Scene* scene = SceneRegistry::instance().current())
        scene->resetAnimations();
}

double RenderSession::renderFrame()
{
    // The frame is chosen before the clock starts, so this step is not part of the returned time.
    if (animationFrame >= 0)
        if (Scene* scene = SceneRegistry::instance().current())
            scene->showAnimationFrame(animationFrame);
    const std::int64_t start = Platform::performanceCounter();
    target->bind();
    // Has to follow the bind, so that the session's target takes the place of the window's
    // framebuffer.
    Platform::captureDefaultFramebuffer();
    glViewport(0, 0, imageWidth, imageHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    view.loadProjectionMatrix();
    view.loadModelViewMatrix();
    const qglviewer::Vec direction = view.viewDirection();
    FrameRenderer::renderFrame(
        Vec3f(static_cast<float>(direction.x), static_cast<float>(direction.y), static_cast<float>(direction.z)));
    if (drawAxis)
        QGLViewer::drawAxis(1.0);
    // GL calls may return before the GPU has done the work; without this wait the time would cover
    // little more than issuing commands.
    glFinish();
    return 1000.0 * secondsSince(start);
}

// Walks the pipeline's effects rather than the timer's map, which gives pipeline order and leaves
// out other pipelines' effects. A stage without a recorded time is omitted, so the result can be
// shorter than the pipeline.
std::vector<std::pair<std::string, double>> RenderSession::passDurations(const Pipeline& pipeline) const
{
    std::vector<std::string> stages;
    for (const Effect* effect : pipeline.effects())
        if (effect)
            stages.push_back(effect->name());
    stages.push_back("final output");
    std::vector<std::pair<std::string, double>> passes;
    const auto& durations = PassTimer::instance().durations();
    for (const std::string& stage : stages) {
        const auto d = durations.find(stage);
        if (d != durations.end())
            passes.emplace_back(stage, d->second);
    }
    return passes;
}

void RenderSession::readFinalImage(FloatImage& image)
{
    // Other work since the frame may have bound another framebuffer, so the target is bound again
    // before reading.
    target->bind();
    FrameRenderer::readFramebuffer(imageWidth, imageHeight, image);
}

namespace {

// A perfect technique differs from the reference by the reference's noise
// alone: the reference plus the half difference of its even and odd rays.
void addNoiseFloor(TracedReference& traced)
{
    // Where the traced value is 0.50 and the noise 0.02, the made-up technique has 0.52, and the
    // comparison sees a difference of 0.02. The mask limits it to geometry pixels, and pixels
    // beyond the end of noise keep the traced value.
    const ReferenceImage& image = traced.image;
    const std::vector<unsigned char> mask = geometryMask(traced.gbuffer.position);
    const std::vector<float> truth = channelOf(image.rgba, 0);
    std::vector<float> perfect = truth;
    for (std::size_t i = 0; i < perfect.size() && i < image.noise.size(); ++i)
        perfect[i] += image.noise[i];
    traced.floor = compareImages(perfect.data(), truth.data(), mask.data(), image.width, image.height);
    traced.hasFloor = true;
}

} // namespace

// Gathers the inputs anew on each call and compares their contents with those of the last trace,
// so a hit depends on the data and not on which pipeline asked. A hit still costs the readback and
// the triangle gathering.
bool RenderSession::traceReference(const Pipeline& pipeline, const ReferenceRequest& request, TracedReference& traced,
                                   std::string& error)
{
    ReferenceInputs inputs;
    if (!gatherReferenceInputs(pipeline, SceneRegistry::instance().current(), viewMatrix(), inputs, error))
        return false;
    // An explicit count wins. With rays 0 and a target error of 0.01, the ceiling becomes 65536 in
    // place of the element's count; with neither, the element's count stays.
    if (request.rays > 0)
        inputs.settings.rays = request.rays;
    else if (request.targetError > 0.0)
        inputs.settings.rays = 1 << 16;
    inputs.settings.targetError = request.targetError;
    inputs.settings.threads = request.threads;
    // Height needs no test of its own: equal widths and equal position arrays already fix it. A
    // NaN in the arrays compares unequal, which only costs a new trace.
    const bool same =
        hasLast && inputs.settings == lastInputs.settings && inputs.settings.threads == lastInputs.settings.threads &&
        inputs.gbuffer.width == lastInputs.gbuffer.width && inputs.gbuffer.position == lastInputs.gbuffer.position &&
        inputs.gbuffer.normal == lastInputs.gbuffer.normal &&
        inputs.triangles.positions == lastInputs.triangles.positions &&
        inputs.triangles.indices == lastInputs.triangles.indices;
    if (same) {
        // The floor is added to the kept result, not just to the copy handed out, so later hits
        // find it ready.
        if (request.noiseFloor && !lastTraced.hasFloor)
            addNoiseFloor(lastTraced);
        traced = lastTraced;
        // The note is not among the things compared, so it comes from this call's inputs.
        traced.radiusNote = inputs.radiusNote;
        traced.seconds = 0.0;
        // The textures may have been changed since the last trace, so a hit uploads the image
        // again.
        uploadReferenceImage(traced.image);
        return true;
    }
    // Cleared before lastInputs changes; otherwise a failed trace would leave the new inputs
    // paired with the old result.
    hasLast = false;
    lastInputs = inputs;
    traced.gbuffer = inputs.gbuffer;
    traced.settings = inputs.settings;
    traced.radiusNote = inputs.radiusNote;
    const std::int64_t start = Platform::performanceCounter();
    // The arrays are moved out of inputs, so the copies into lastInputs and traced have to be made
    // before this call.
    traced.image = computeReferenceAO(std::move(inputs.triangles), std::move(inputs.gbuffer), inputs.settings);
    traced.seconds = secondsSince(start);
    // An empty image is how a failed trace shows; hasLast is still false, so the next call traces
    // again.
    if (traced.image.rgba.empty()) {
        error = "the reference of pipeline \"" + pipeline.name() + "\" could not be traced";
        return false;
    }
    if (request.noiseFloor)
        addNoiseFloor(traced);
    uploadReferenceImage(traced.image);
    // Kept only after the floor and the upload, so the stored copy includes a floor that was asked
    // for.
    lastTraced = traced;
    hasLast = true;
    return true;
}

} // namespace Kavren
