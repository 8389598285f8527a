// The workbench in a Python process: the render session kavren-render runs
// on (render/RenderSession), its camera, parameters, frames, read-backs and
// reference, with images as numpy arrays. kavren/__init__.py shapes the
// results; everything measured or compared here is the workbench's own code.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "math/Math.h"
#include "platform/Files.h"
#include "platform/Machine.h"
#include "platform/Memory.h"
#include "platform/Notices.h"
#include "render/CameraFile.h"
#include "render/DataFolderListing.h"
#include "render/FrameRenderer.h"
#include "render/ImageMetrics.h"
#include "render/Orbit.h"
#include "render/ParameterValues.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
#include "render/RenderSession.h"
#include "render/Statistics.h"
#include "scene/Scene.h"
#include "scene/SceneRegistry.h"

#include <OpenMesh/Core/System/omstream.hh>
#include <QGLViewer/camera.h>
#include <cmath>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <thread>

namespace py = pybind11;
using namespace Kavren;

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Borrowed pointer to the exception type that module initialisation creates. It is null until
// then, and fail() is the one place that raises through it.
PyObject* workbenchError = nullptr;

// The workbench's message as a kavren.Error.
[[noreturn]] void fail(const std::string& message)
{
    // Sets the pending Python error, then throws the C++ exception that carries it back through
    // pybind11. This needs the GIL, so code running with the GIL released collects a message and
    // calls fail() after the scope has ended.
    PyErr_SetString(workbenchError, message.c_str());
    throw py::error_already_set();
}

// The registries and the GL context are the process's, so one session
// serves every Workbench in turn; it is released before the interpreter
// exits (the registries then let go of their objects with no context
// current, as kavren-render's do).
std::unique_ptr<RenderSession>& processSession()
{
    // Starts empty. The Workbench constructor fills it and shutdown() empties it, which is why
    // callers get the pointer itself by reference.
    static std::unique_ptr<RenderSession> session;
    return session;
}

// Set as the last act of a successful constructor and cleared by close(), so an opening that fails
// halfway does not block the next one.
bool workbenchOpen = false;
// llvmpipe reads its thread count once, when the first context starts: the
// first Workbench's `threads` holds for the process.
std::unique_ptr<Platform::ThreadCap> threadCap;
// 0 stands for no cap, the same convention as Workbench::referenceThreads, so the two can be
// compared directly.
int cappedThreads = 0;
// The EGL context is current on the thread that made it: calls from another
// thread (one may run while a frame has let go of the GIL) are refused
// rather than drawing into no context.
std::thread::id sessionThread;

// Must be called with the GIL held, since a mismatch raises a Python error.
void checkThread()
{
    if (std::this_thread::get_id() != sessionThread)
        fail("a Workbench works on the thread that made the first one (its GL context is current there)");
}

// imageArray reads a FloatImage's texels as one run of floats; padding in Vec4f would shift every
// value after the first texel.
static_assert(sizeof(Vec4f) == 4 * sizeof(float), "texels are four packed floats");

// (height, width, 4) float32, row 0 at the top; `bottomUp` for rows in GL's
// order.
FloatArray imageArray(int width, int height, const float* rgba, bool bottomUp)
{
    // A new array is C-contiguous, so whole rows can be copied into it.
    FloatArray array({height, width, 4});
    float* out = array.mutable_data();
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // With bottomUp and a height of 3, output rows 0, 1, 2 take source rows 2, 1, 0; otherwise the
    // order is kept.
    for (int y = 0; y < height; ++y)
        std::memcpy(out + static_cast<std::size_t>(y) * row,
                    rgba + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * row, row * sizeof(float));
    return array;
}

FloatArray imageArray(const FloatImage& image, bool bottomUp)
{
    return imageArray(image.width, image.height, reinterpret_cast<const float*>(image.texels.data()), bottomUp);
}

py::array_t<bool> maskArray(int width, int height, const std::vector<unsigned char>& bottomUpMask)
{
    // The flip matches imageArray's, so mask and image line up pixel by pixel. In a mask 4 wide
    // and 3 high, output pixel x 1, y 0 reads index 2 * 4 + 1 = 9.
    py::array_t<bool> array({height, width});
    bool* out = array.mutable_data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<std::size_t>(y) * width + x] =
                bottomUpMask[static_cast<std::size_t>(height - 1 - y) * width + x] != 0;
    return array;
}

std::string decimal(double v)
{
    // The classic locale keeps the decimal point a dot whatever the process's locale is, and 17
    // significant digits let a double survive the trip through text: 0.1 becomes
    // 0.10000000000000001.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(17);
    text << v;
    return text.str();
}

// The workbench's figures of repeated timings (render/Statistics).
py::dict summaryDict(const std::vector<double>& values)
{
    const Summary s = summarise(values);
    py::dict d;
    d["count"] = s.count;
    d["median"] = s.median;
    d["mad"] = s.mad;
    d["ci95_low"] = s.ci95Low;
    d["ci95_high"] = s.ci95High;
    d["min"] = s.min;
    d["max"] = s.max;
    return d;
}

py::dict metricsDict(const ImageMetrics& figures)
{
    py::dict d;
    d["rmse"] = figures.rmse;
    d["psnr"] = figures.psnr;
    d["ssim"] = figures.ssim;
    d["flip"] = figures.flip;
    d["pixels"] = figures.pixels;
    return d;
}

py::array_t<double> matrixArray(const double m[16])
{
    // GL's column after column, as numpy's rows: M @ v transforms v.
    py::array_t<double> array({4, 4});
    // A transpose: the x translation, m[12] in GL's layout, has c = 3 and r = 0 and lands in
    // out[3], the end of numpy's first row.
    double* out = array.mutable_data();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r * 4 + c] = m[c * 4 + r];
    return array;
}

qglviewer::Vec vecOf(const std::vector<double>& v, const char* what)
{
    // Python sequences of any length arrive here, so the size is checked before indexing; the
    // argument's name leads the message, as in "eye: three coordinates, not 2".
    if (v.size() != 3)
        fail(std::string(what) + ": three coordinates, not " + std::to_string(v.size()));
    return qglviewer::Vec(v[0], v[1], v[2]);
}

// Camera and Workbench refer to each other, so Camera's members that call into Workbench are
// defined after both classes.
class Workbench;

// The session's camera (libQGLViewer's), as kavren-render's options set it.
class Camera {
public:
    // The Camera keeps no view of its own: each access goes through the owner's session(), which
    // refuses a closed Workbench or a foreign thread.
    explicit Camera(Workbench& owner) : owner(owner) {}
    qglviewer::Camera& camera();

    void fromFile(const std::string& path)
    {
        // The state is read into a local first, so a file that cannot be read leaves the camera as
        // it was. The path goes through the data path lookup, unlike the one in toFile.
        CameraState state;
        std::string error;
        if (!readCameraFile(Platform::resolveDataPath(path), state, error))
            fail(error);
        applyCameraState(state, camera());
    }
    void toFile(const std::string& path)
    {
        // The path is used exactly as given, with no data path lookup.
        std::string error;
        if (!writeCameraFile(path, cameraStateOf(camera()), error))
            fail(error);
    }
    // The roll is the up vector's, not what the camera had before: the same
    // call gives the same view whatever came first.
    void lookAt(const std::vector<double>& eye, const std::vector<double>& target, py::object fov,
                const std::vector<double>& up)
    {
        // Every argument is checked before the camera is touched, so a refused call leaves the
        // view unchanged.
        const qglviewer::Vec from = vecOf(eye, "eye"), at = vecOf(target, "target"), upward = vecOf(up, "up");
        // The cross product is zero when the view direction is parallel to up, or when up is the
        // zero vector; no roll can be derived then. With eye (0, 0, 0), target (0, 2, 0) and the
        // default up (0, 1, 0) the call is refused.
        if ((at - from).squaredNorm() == 0.0 || (upward ^ (at - from)).squaredNorm() == 0.0)
            fail("look_at: the target must lie away from the eye, off the up vector's line");
        if (!fov.is_none()) {
            // The range test is written as a negation so that NaN, for which every comparison is
            // false, is refused too.
            const double radians = fov.cast<double>();
            if (!(radians > 0.0 && radians < M_PI))
                fail("fov " + decimal(radians) + ": not within 0 … π radians");
            camera().setFieldOfView(radians);
        }
        // The order matters: lookAt derives the direction from the position and the roll from the
        // current up vector, so both must be in place before it.
        camera().setPosition(from);
        camera().setUpVector(upward);
        camera().lookAt(at);
    }
    void orbit(int views)
    {
        // Refused here because a turn cannot be divided into zero or fewer views.
        if (views < 1)
            fail("orbit " + std::to_string(views) + ": not a number of views (1 or more)");
        orbitStep(camera(), qglviewer::Vec(0.0, 1.0, 0.0), views);
    }
    void fit();
    std::vector<double> position() { return vector(camera().position()); }
    std::vector<double> viewDirection() { return vector(camera().viewDirection()); }
    std::vector<double> orientation()
    {
        // In libQGLViewer's order: the three components along the axis first, then the cosine of
        // half the angle.
        const qglviewer::Quaternion q = camera().orientation();
        return {q[0], q[1], q[2], q[3]};
    }
    double fieldOfView() { return camera().fieldOfView(); }
    py::array_t<double> viewMatrix()
    {
        double m[16];
        camera().getModelViewMatrix(m);
        return matrixArray(m);
    }
    py::array_t<double> projectionMatrix()
    {
        // Like the view matrix, it is asked of the camera at each call, so it follows the current
        // lens and size rather than the last rendered frame.
        double m[16];
        camera().getProjectionMatrix(m);
        return matrixArray(m);
    }

private:
    static std::vector<double> vector(const qglviewer::Vec& v) { return {v.x, v.y, v.z}; }
    // The Workbench that contains this Camera as a member, so the reference stays valid for the
    // Camera's whole life; Workbench forbids copying, which would leave a copy's camera tied to
    // the original.
    Workbench& owner;
};

// A handle on the process session rather than its owner: closing it frees the place for the next
// Workbench but leaves the GL context and registries alive. Its own state is the open flag, the
// load problems, the thread count, the last rendered pipeline and the camera.
class Workbench {
public:
    // Reuses the process session or starts it, then loads the data folder and sets the size. If
    // any step fails the constructor throws, the destructor does not run, and neither open flag
    // has been set.
    Workbench(const std::string& data, std::pair<int, int> size, py::object threads, bool verbose)
    {
        if (workbenchOpen)
            fail("one Workbench per process at a time: close() the other one first");
        Platform::setNoticesShown(verbose);
        // OpenMesh prints through streams of its own, which the notice switch above does not
        // cover.
        if (!verbose) {
            ::omlog().disable();
            ::omout().disable();
        }
        // None leaves the count at 0, uncapped.
        if (!threads.is_none()) {
            referenceThreads = threads.cast<int>();
            if (referenceThreads < 1)
                fail("threads " + std::to_string(referenceThreads) + ": not a number of threads (1 or more)");
        }
        std::string error;
        std::unique_ptr<RenderSession>& session = processSession();
        // Checked before anything is loaded. If the first Workbench had 2 threads and a later one
        // passes None, 0 differs from 2 and the message names both.
        if (session && referenceThreads != cappedThreads)
            fail("threads " + (referenceThreads ? std::to_string(referenceThreads) : std::string("None")) +
                 ": the GL driver keeps the first Workbench's " +
                 (cappedThreads ? std::to_string(cappedThreads) : std::string("uncapped")) + " threads");
        if (!session) {
            // The cap has to exist before the session starts, because the driver reads its thread
            // count when the first context is created.
            if (referenceThreads > 0)
                threadCap = std::make_unique<Platform::ThreadCap>(referenceThreads);
            cappedThreads = referenceThreads;
            // As kavren-render: llvmpipe's per-frame memory stays with the process.
            Platform::configureHeap();
            session = std::make_unique<RenderSession>();
            // Recorded before start(), so the check further down passes for a new session and only
            // tests a reused one.
            sessionThread = std::this_thread::get_id();
            if (!session->start(error)) {
                // An unstarted session must not stay behind: the next constructor would take it
                // for a running one and skip start().
                session.reset();
                fail(error);
            }
        }
        checkThread();
        if (!RenderSession::chooseDataFolder(data, error))
            fail(error);
        // The session may be reused, so an earlier Workbench's current scene and pipeline are
        // dropped before the new folder is loaded.
        SceneRegistry::instance().setCurrent(nullptr);
        PipelineRegistry::instance().setCurrent(nullptr);
        if (!session->loadDataFolder(loadProblems, error))
            fail(error);
        setSize(size);
        // Set only now that nothing can fail any more, so both flags always describe a fully
        // opened Workbench.
        workbenchOpen = true;
        open = true;
    }
    ~Workbench() { close(); }
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    void close()
    {
        // Only a Workbench that is still open clears the process flag. If A is closed, B opened
        // and A then destroyed, A's second close() leaves B's claim alone.
        if (open)
            workbenchOpen = false;
        open = false;
    }

    RenderSession& session()
    {
        // The gate for nearly every method. The second test covers a Workbench still marked open
        // after shutdown() has released the session.
        if (!open || !processSession())
            fail("this Workbench is closed");
        checkThread();
        return *processSession();
    }

    // The comma runs session() purely for its checks; its result is discarded.
    std::string dataFolder() { return session(), Platform::dataFolder(); }
    // Served from the Workbench's own list, so it still answers after close().
    const std::vector<std::string>& problems() const { return loadProblems; }
    std::string listing() { return session(), dataFolderJson(); }

    void setSize(std::pair<int, int> size)
    {
        if (size.first < 1 || size.second < 1 || size.first > 16384 || size.second > 16384)
            fail("size " + std::to_string(size.first) + " x " + std::to_string(size.second) +
                 ": not within 1 … 16384 on each side");
        std::string error;
        // Reached from the constructor while open is still false, so it goes to the process
        // session directly; session() would refuse.
        if (!processSession()->setSize(size.first, size.second, error))
            fail(error);
    }
    std::pair<int, int> size() { return {session().width(), session().height()}; }

    // The name the scene is registered under, for useScene.
    std::string loadScene(const std::string& path, bool mesh)
    {
        std::string error;
        RenderSession& s = session();
        bool loaded = false;
        {
            // Other Python threads may run during the load, so nothing in this scope touches a
            // Python object; the failure is raised once the GIL is back.
            py::gil_scoped_release released;
            loaded = s.loadScene(path, mesh, error);
        }
        if (!loaded)
            fail(error);
        // The name comes from the current scene, so this relies on a successful load having made
        // its scene current.
        return SceneRegistry::instance().current()->name();
    }

    // A scene loaded before becomes the current one again, without reading
    // its files.
    void useScene(const std::string& name)
    {
        session();
        // Names are those loadScene returned; an unknown one fails before the current scene
        // changes.
        Scene* scene = SceneRegistry::instance().find(name);
        if (!scene)
            fail("no scene \"" + name + "\" loaded");
        SceneRegistry::instance().setCurrent(scene);
        scene->resetAnimations();
    }

    void set(const std::string& key, py::handle value)
    {
        session();
        std::string text;
        // bool is tested before int because Python's bool is a subclass of int, and True would
        // otherwise become "1". The __float__ test takes in numpy scalars: a float32, or an int64
        // of 3, which decimal() writes as "3". Anything else goes through str().
        if (py::isinstance<py::bool_>(value))
            text = value.cast<bool>() ? "true" : "false";
        else if (py::isinstance<py::int_>(value))
            text = std::to_string(value.cast<long long>());
        else if (py::isinstance<py::float_>(value) || py::hasattr(value, "__float__"))
            text = decimal(value.cast<double>());
        else
            text = py::str(value).cast<std::string>();
        std::string error;
        if (!setDeclaredValue(key, text, error))
            fail(error);
    }

    py::object get(const std::string& key)
    {
        session();
        // Only the first dot separates the program from the rest, since pattern keys hold a second
        // one. A key without a dot gives a null program and the same error as an unknown name.
        const std::size_t dot = key.find('.');
        GpuProgram* program = dot == std::string::npos ? nullptr : GpuProgramRegistry::instance().find(key.substr(0, dot));
        if (!program)
            fail(key + ": no such GPU program");
        const std::string rest = key.substr(dot + 1);
        for (const DeclaredParameter& p : program->declaredParameters()) {
            // For a pattern named samples, rest must begin with the 8 characters "samples."; what
            // follows names the component or the size.
            if (p.kind == DeclaredParameter::SamplePattern && rest.compare(0, p.name.size() + 1, p.name + ".") == 0) {
                const std::string part = rest.substr(p.name.size() + 1);
                if (part == "patternsize")
                    return py::int_(p.patternSize);
                // The letter's place in "xyzw" is the index, so z reads counts[2].
                if (part.size() == 1 && std::strchr("xyzw", part[0]))
                    return py::int_(p.counts[std::strchr("xyzw", part[0]) - "xyzw"]);
                // The prefix has already matched this pattern, so the search ends here instead of
                // trying the remaining parameters.
                fail(key + ": no such pattern value (x, y, z, w or patternsize)");
            }
            // A pattern's bare name is not a value: it is passed over and ends in the error below
            // the loop.
            if (p.kind == DeclaredParameter::SamplePattern || p.name != rest)
                continue;
            // The value the program uploads, which --set and the dock change.
            BaseGLSLGpuProgramParameter* stored = program->getParameter(p.name);
            // dynamic_cast of a null pointer gives null, so a parameter the program does not store
            // falls through all three casts to its declared value.
            if (auto* f = dynamic_cast<GLSLGpuProgramParameter<float>*>(stored))
                return py::float_(f->getValue());
            // A parameter declared as a bool may be stored as an int; the declaration decides
            // which Python type comes back.
            if (auto* i = dynamic_cast<GLSLGpuProgramParameter<int>*>(stored))
                return p.kind == DeclaredParameter::Bool ? py::object(py::bool_(i->getValue() != 0))
                                                         : py::object(py::int_(i->getValue()));
            if (auto* b = dynamic_cast<GLSLGpuProgramParameter<bool>*>(stored))
                return py::bool_(b->getValue());
            // Nothing stored under this name in a known type: answer with the value the
            // declaration holds.
            switch (p.kind) {
            case DeclaredParameter::Float:
                return py::float_(p.real);
            case DeclaredParameter::Bool:
                return py::bool_(p.integer != 0);
            default:
                return py::int_(p.integer);
            }
        }
        // fail() never returns, so no return statement is needed here.
        fail(key + ": no such declared parameter");
    }

    // Every negative frame is passed on as -1, so -5 and -1 mean the same.
    void setAnimationFrame(int frame) { session().setAnimationFrame(frame < 0 ? -1 : frame); }

    // Warm-up frames, then timed frames; the final image and the textures
    // named, read after the last frame.
    py::dict render(const std::string& name, int frames, int warmup, const std::vector<std::string>& save)
    {
        RenderSession& s = session();
        Pipeline* pipeline = PipelineRegistry::instance().find(name);
        if (!pipeline) {
            std::string known;
            for (const auto& entry : PipelineRegistry::instance())
                known += " \"" + entry.first + "\"";
            fail("unknown pipeline \"" + name + "\"; known:" + known);
        }
        if (frames < 1)
            fail("frames " + std::to_string(frames) + ": at least one frame is timed");
        if (warmup < 0)
            fail("warmup " + std::to_string(warmup) + ": not a number of frames");
        // Results gather in C++ containers because the loop runs without the GIL; they become
        // Python objects afterwards.
        std::vector<double> frameMs;
        std::vector<std::string> order;
        std::map<std::string, std::vector<double>> passes;
        FloatImage final;
        std::vector<FloatImage> saved(save.size());
        std::string error;
        {
            py::gil_scoped_release released;
            s.usePipeline(pipeline);
            for (int f = 0; f < warmup + frames; ++f) {
                // Warm-up frames are rendered like the others but leave no figures: with warmup 2
                // and frames 3, f runs from 0 to 4 and only 2, 3 and 4 are recorded.
                const double ms = s.renderFrame();
                if (f < warmup)
                    continue;
                frameMs.push_back(ms);
                // The map sorts by name, so order separately keeps the sequence in which passes
                // first appeared. A pass missing from some frame simply has fewer durations.
                for (const auto& pass : s.passDurations(*pipeline)) {
                    if (!passes.count(pass.first))
                        order.push_back(pass.first);
                    passes[pass.first].push_back(pass.second);
                }
            }
            s.readFinalImage(final);
            // Stops at the first texture that cannot be read; the index keeps saved[i] paired with
            // save[i].
            for (std::size_t i = 0; i < save.size() && error.empty(); ++i)
                if (!FrameRenderer::readTexture(save[i], saved[i], error))
                    error = "save " + save[i] + ": " + error;
        }
        // Recorded before the error is raised: the frames were drawn, so reference() can still
        // start from them when only a save failed.
        rendered = pipeline;
        if (!error.empty())
            fail(error);
        py::dict textures;
        for (std::size_t i = 0; i < save.size(); ++i)
            textures[py::str(save[i])] = imageArray(saved[i], false);
        py::list passList;
        // Each entry is a tuple of name, raw durations and their summary, in order of first
        // appearance.
        for (const std::string& pass : order)
            passList.append(py::make_tuple(pass, passes[pass], summaryDict(passes[pass])));
        py::dict result;
        result["pipeline"] = name;
        result["image"] = imageArray(final, false);
        result["textures"] = textures;
        result["frames_ms"] = frameMs;
        result["frame_summary"] = summaryDict(frameMs);
        result["passes"] = passList;
        return result;
    }

    // The reference of the last rendered pipeline's last frame: a fixed
    // number of rays, or rays in rounds until the RMS standard error is at
    // most `error` (rays then caps them).
    py::dict reference(py::object rays, py::object error, bool noiseFloor)
    {
        RenderSession& s = session();
        if (!rendered)
            fail("no frame to trace: render a pipeline first (the reference starts from its G-buffer)");
        // Arguments left as None keep ReferenceRequest's own defaults.
        ReferenceRequest request;
        request.threads = referenceThreads;
        request.noiseFloor = noiseFloor;
        if (!rays.is_none()) {
            request.rays = rays.cast<int>();
            if (request.rays < 1)
                fail("rays " + std::to_string(request.rays) + ": not a number of rays (1 or more)");
        }
        if (!error.is_none()) {
            request.targetError = error.cast<double>();
            // Negated for the same reason as the fov check: NaN is refused along with 0, 1 and
            // anything outside them.
            if (!(request.targetError > 0.0 && request.targetError < 1.0))
                fail("error " + decimal(request.targetError) + ": not an RMS error within 0 … 1");
        }
        TracedReference traced;
        std::string message;
        bool done = false;
        {
            // The request was filled from Python objects before this point, as none may be touched
            // while the GIL is released.
            py::gil_scoped_release released;
            done = s.traceReference(*rendered, request, traced, message);
        }
        if (!done)
            fail(message);
        const ReferenceImage& image = traced.image;
        py::dict result;
        // The traced rows come in GL's order, so image, error and mask are all flipped here,
        // unlike render's images.
        result["image"] = imageArray(image.width, image.height, image.rgba.data(), true);
        const std::vector<float> errors = image.errorRgba();
        // No error estimates gives None rather than an empty array; the py::object wrappers give
        // both branches one type.
        result["error"] = errors.empty() ? py::object(py::none())
                                         : py::object(imageArray(image.width, image.height, errors.data(), true));
        result["mask"] = maskArray(traced.gbuffer.width, traced.gbuffer.height, geometryMask(traced.gbuffer.position));
        result["rays"] = image.rays;
        result["rms_error"] = image.rmsError;
        result["radius"] = traced.settings.radius;
        result["note"] = traced.radiusNote;
        result["seconds"] = traced.seconds;
        result["floor"] = traced.hasFloor ? py::object(metricsDict(traced.floor)) : py::object(py::none());
        return result;
    }

    Camera& camera() { return view; }

private:
    bool open = false;
    int referenceThreads = 0;
    std::vector<std::string> loadProblems;
    // Not owned: it points into the pipeline registry and stays null until a render gets through
    // its frames.
    Pipeline* rendered = nullptr;
    // Only the reference is stored at this point, so handing over a Workbench still under
    // construction is harmless.
    Camera view{*this};
};

// Looked up at each call rather than kept, so every camera operation repeats the open and thread
// checks.
qglviewer::Camera& Camera::camera() { return owner.session().camera(); }

void Camera::fit()
{
    if (!owner.session().fitScene())
        fail("fit: no scene to frame");
}

// One channel each, (height, width); mask true where a pixel counts.
py::dict metrics(const FloatArray& a, const FloatArray& b, py::object mask)
{
    // FloatArray has already converted the input to contiguous floats, copying if needed, so after
    // this size check the data can be walked as plain rows.
    if (a.ndim() != 2 || b.ndim() != 2 || a.shape(0) != b.shape(0) || a.shape(1) != b.shape(1))
        fail("metrics: two images of one size");
    const int height = static_cast<int>(a.shape(0)), width = static_cast<int>(a.shape(1));
    std::vector<unsigned char> marks;
    // Converted to bool first, so any nonzero value marks a pixel; without a mask, marks stays
    // empty and a null pointer is passed.
    if (!mask.is_none()) {
        const auto m = mask.cast<py::array_t<bool, py::array::c_style | py::array::forcecast>>();
        if (m.ndim() != 2 || m.shape(0) != height || m.shape(1) != width)
            fail("metrics: a mask of the images' size");
        marks.assign(m.data(), m.data() + m.size());
    }
    ImageMetrics figures;
    {
        // The arguments keep the arrays alive while the comparison runs without the GIL.
        py::gil_scoped_release released;
        figures = compareImages(a.data(), b.data(), marks.empty() ? nullptr : marks.data(), width, height);
    }
    return metricsDict(figures);
}

FloatArray readExr(const std::string& path)
{
    FloatImage image;
    // The file test comes first, so a folder or a missing path never reaches the reader.
    if (!Platform::isRegularFile(path) || !readEXR(path, image))
        fail("cannot read " + path);
    return imageArray(image, true);
}

// Text through the workbench's one atomic save (a temporary file beside
// the path, flushed, checked, renamed over it).
void saveFile(const std::string& path, const py::bytes& bytes)
{
    std::string error;
    // The bytes are copied with their length, so zero bytes inside them are kept.
    if (!Platform::saveFileAtomically(path, std::string(bytes), &error))
        fail(error.empty() ? "cannot write " + path : error);
}

void shutdown()
{
    // A Workbench still open keeps its own flag, but its session() then refuses because the
    // process session is gone.
    workbenchOpen = false;
    // Released in the reverse of the order they were made: the session ends while its thread cap
    // still stands.
    processSession().reset();
    threadCap.reset();
}

} // namespace

PYBIND11_MODULE(_kavren, m)
{
    m.doc() = "Kavren's render session: pipelines rendered in-process into numpy arrays.";
    // Static because workbenchError only borrows the pointer and must stay valid after
    // initialisation. Deriving from RuntimeError lets callers catch either type.
    static py::exception<std::runtime_error> error(m, "Error", PyExc_RuntimeError);
    workbenchError = error.ptr();

    // No constructor is bound, so Python obtains a Camera only through Workbench.camera.
    py::class_<Camera>(m, "Camera")
        .def("from_file", &Camera::fromFile, py::arg("path"))
        .def("to_file", &Camera::toFile, py::arg("path"))
        .def("look_at", &Camera::lookAt, py::arg("eye"), py::arg("target"), py::arg("fov") = py::none(),
             py::arg("up") = std::vector<double>{0.0, 1.0, 0.0})
        .def("orbit", &Camera::orbit, py::arg("views"))
        .def("fit", &Camera::fit)
        .def_property_readonly("position", &Camera::position)
        .def_property_readonly("view_direction", &Camera::viewDirection)
        .def_property_readonly("orientation", &Camera::orientation)
        .def_property_readonly("fov", &Camera::fieldOfView)
        .def_property_readonly("view_matrix", &Camera::viewMatrix)
        .def_property_readonly("projection_matrix", &Camera::projectionMatrix);

    // The arguments have no defaults here, so the Python side must pass each one.
    // reference_internal on camera keeps the Workbench alive while Python still holds its Camera.
    py::class_<Workbench>(m, "Workbench")
        .def(py::init<const std::string&, std::pair<int, int>, py::object, bool>(), py::arg("data"),
             py::arg("size"), py::arg("threads"), py::arg("verbose"))
        .def("close", &Workbench::close)
        .def("listing", &Workbench::listing)
        .def_property_readonly("data", &Workbench::dataFolder)
        .def_property_readonly("problems", &Workbench::problems)
        .def_property("size", &Workbench::size, &Workbench::setSize)
        .def("load_scene", &Workbench::loadScene, py::arg("path"), py::arg("mesh"))
        .def("use_scene", &Workbench::useScene, py::arg("name"))
        .def("set", &Workbench::set, py::arg("key"), py::arg("value"))
        .def("get", &Workbench::get, py::arg("key"))
        .def("set_animation_frame", &Workbench::setAnimationFrame, py::arg("frame"))
        .def("render", &Workbench::render, py::arg("pipeline"), py::arg("frames"), py::arg("warmup"),
             py::arg("save"))
        .def("reference", &Workbench::reference, py::arg("rays"), py::arg("error"), py::arg("noise_floor"))
        .def_property_readonly("camera", &Workbench::camera, py::return_value_policy::reference_internal);

    m.def("metrics", &metrics, py::arg("a"), py::arg("b"), py::arg("mask") = py::none());
    m.def("read_exr", &readExr, py::arg("path"));
    m.def("save_file", &saveFile, py::arg("path"), py::arg("bytes"));
    m.def("_shutdown", &shutdown);
}
