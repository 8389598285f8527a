#include <GL/glew.h>

#include "app/HeadlessRun.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "math/Math.h"
#include "platform/Clock.h"
#include "platform/EglContext.h"
#include "platform/Files.h"
#include "platform/GLContext.h"
#include "platform/Numbers.h"
#include "render/DataFolder.h"
#include "render/DescriptionFile.h"
#include "render/FrameRenderer.h"
#include "render/PassTimer.h"
#include "render/Pipeline.h"
#include "render/ImageMetrics.h"
#include "render/PipelineRegistry.h"
#include "render/ReferenceAO.h"
#include "render/SceneGeometry.h"
#include "scene/BufferObject.h"
#include "scene/Material.h"
#include "scene/MaterialRegistry.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/SceneRegistry.h"

#include <QGLViewer/camera.h>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <QGLViewer/qglviewer.h>
#include <QSettings>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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

bool parseInt(const std::string& text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > 1000000)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool splitPair(const std::string& text, char separator, std::pair<std::string, std::string>& pair)
{
    const std::size_t at = text.find(separator);
    if (at == std::string::npos || at == 0 || at + 1 >= text.size())
        return false;
    pair = {text.substr(0, at), text.substr(at + 1)};
    return true;
}

std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string number(double v)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(6);
    text << std::fixed << v;
    return text.str();
}

// A colour and depth target of the final image's size: the window the
// viewer would have, as a framebuffer object.
class FinalTarget {
public:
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
    ~FinalTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(2, renderbuffers);
        glDeleteFramebuffers(1, &framebuffer);
    }
    FinalTarget(const FinalTarget&) = delete;
    FinalTarget& operator=(const FinalTarget&) = delete;

    void bind() const { glBindFramebuffer(GL_FRAMEBUFFER, framebuffer); }
    bool isComplete() const { return complete; }

private:
    GLuint framebuffer = 0;
    GLuint renderbuffers[2] = {0, 0};
    bool complete = false;
};

// The camera file as the camera dock reads it: its boxes round to their
// decimals and ranges, and a zero field of view or quaternion keeps the
// camera's own.
bool loadCameraFile(const std::string& path, qglviewer::Camera& camera)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    const char* const keys[8] = {"x", "y", "z", "w", "i", "j", "k", "fieldView"};
    double v[8];
    for (int i = 0; i < 8; ++i) {
        float value = 0.0f;
        const std::string text = settings.value(keys[i]).toString().toStdString();
        if (!Platform::parseFloat(text.c_str(), value) || !std::isfinite(value))
            value = 0.0f;
        const double decimals = i == 7 ? 100.0 : 100000.0;
        const double low = i == 7 ? 0.0 : -1000.0, high = i == 7 ? 99.99 : 1000.0;
        v[i] = std::min(high, std::max(low, std::round(static_cast<double>(value) * decimals) / decimals));
    }
    if (v[7] > 0.0)
        camera.setFieldOfView(v[7]);
    if (v[3] != 0.0 || v[4] != 0.0 || v[5] != 0.0 || v[6] != 0.0)
        camera.setOrientation(qglviewer::Quaternion(v[3], v[4], v[5], v[6]));
    camera.setPosition(qglviewer::Vec(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])));
    return true;
}

struct Timing {
    std::map<std::string, std::vector<double>> passes; // milliseconds per timed frame
    std::vector<std::string> order;
    std::vector<double> frames;
    // Per --metrics texture (orbit views in turn): error against the reference.
    std::vector<std::pair<std::string, ImageMetrics>> metrics;
    double referenceSeconds = 0.0;
};

// Level 0 of a registered texture as GL stores it (rows bottom to top).
bool readTexels(const std::string& name, int& width, int& height, std::vector<float>& texels)
{
    Texture* texture = TextureRegistry::instance().find(name);
    if (!texture || texture->getWidth() <= 0 || texture->getHeight() <= 0)
        return false;
    width = texture->getWidth();
    height = texture->getHeight();
    texels.assign(std::size_t(4) * static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    texture->readBack(texels.data());
    return true;
}

// The pipeline's reference occlusion into "referenceAO", from the G-buffer
// its frames left and the scene as drawn; false with a message when it
// cannot be made.
bool traceReference(const Pipeline& pipeline, const qglviewer::Camera& camera, int rays, Timing& timing,
                    std::vector<float>& positions)
{
    const ReferenceSource& source = pipeline.referenceSource();
    Scene* scene = SceneRegistry::instance().current();
    if (!source.declared() || !scene) {
        std::cerr << "kavren-render: pipeline \"" << pipeline.name() << "\" "
                  << (scene ? "names no G-buffer (a reference element)" : "has no scene") << " for --reference"
                  << std::endl;
        return false;
    }
    GBufferImages gbuffer;
    int w = 0, h = 0;
    if (!readTexels(source.position, gbuffer.width, gbuffer.height, gbuffer.position) ||
        !readTexels(source.normal, w, h, gbuffer.normal) || w != gbuffer.width || h != gbuffer.height) {
        std::cerr << "kavren-render: the G-buffer " << source.position << ", " << source.normal
                  << " of pipeline \"" << pipeline.name() << "\" cannot be read" << std::endl;
        return false;
    }
    positions = gbuffer.position;
    Matrix4 space = Matrix4::identity();
    if (source.viewSpace) {
        GLdouble m[16];
        camera.getModelViewMatrix(m);
        for (int i = 0; i < 16; ++i)
            space[i] = static_cast<float>(m[i]);
    }
    ReferenceSettings settings;
    settings.radius = source.radius;
    settings.rays = rays > 0 ? rays : source.rays;
    settings.falloff = source.falloff;
    const std::int64_t start = Platform::performanceCounter();
    const ReferenceImage image = computeReferenceAO(gatherSceneTriangles(*scene, space), std::move(gbuffer), settings);
    timing.referenceSeconds += static_cast<double>(Platform::performanceCounter() - start) /
                               static_cast<double>(Platform::performanceFrequency());
    if (image.rgba.empty())
        return false;
    TextureRegistry::instance().createTexture2D("referenceAO", image.width, image.height, GL_RGBA32F_ARB,
                                                image.rgba.data(), false);
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// "--set PROGRAM.UNIFORM=VALUE", typed by the declaration; sample-pattern
// rows as PROGRAM.ROW.x=64 (x, y, z, w or patternsize).
bool applySetting(const std::string& key, const std::string& value, std::string& error)
{
    const std::size_t dot = key.find('.');
    GpuProgram* program = dot == std::string::npos ? nullptr : GpuProgramRegistry::instance().find(key.substr(0, dot));
    std::vector<std::string> valid;
    for (const auto& entry : GpuProgramRegistry::instance()) {
        if (!entry.second)
            continue;
        for (const DeclaredParameter& p : entry.second->getDeclaredParameters()) {
            if (p.kind == DeclaredParameter::SamplePattern)
                for (const char* part : {"x", "y", "z", "w", "patternsize"})
                    valid.push_back(entry.first + "." + p.name + "." + part);
            else
                valid.push_back(entry.first + "." + p.name);
        }
    }
    auto refuse = [&](const std::string& why) {
        error = why + "; valid names:";
        for (const std::string& name : valid)
            error += " " + name;
        return false;
    };
    if (!program)
        return refuse("--set " + key + ": no such GPU program");
    const std::string rest = key.substr(dot + 1);
    for (const DeclaredParameter& p : program->getDeclaredParameters()) {
        if (p.kind == DeclaredParameter::SamplePattern) {
            if (rest.compare(0, p.name.size() + 1, p.name + ".") != 0)
                continue;
            const std::string part = rest.substr(p.name.size() + 1);
            int n = 0;
            if (!parseInt(value, n))
                return refuse("--set " + key + "=" + value + ": not a count from 1");
            DeclaredParameter changed = p;
            if (part == "patternsize")
                changed.patternSize = n;
            else if (part.size() == 1 && std::strchr("xyzw", part[0]))
                changed.counts[std::strchr("xyzw", part[0]) - "xyzw"] = n;
            else
                return refuse("--set " + key + ": no such pattern value");
            generateDeclaredPattern(*program, changed.name, changed.binding, changed.patternSize, changed.counts);
            program->declareParameter(changed); // the next setting of this row starts from here
            return true;
        }
        if (p.name != rest)
            continue;
        switch (p.kind) {
        case DeclaredParameter::Float: {
            float f = 0.0f;
            if (Platform::parseFloat(value.c_str(), f) != static_cast<int>(value.size()))
                return refuse("--set " + key + "=" + value + ": not a number");
            program->setParameter(rest, f);
            return true;
        }
        case DeclaredParameter::Int: {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || n < INT32_MIN || n > INT32_MAX)
                return refuse("--set " + key + "=" + value + ": not an integer");
            program->setParameter(rest, static_cast<int>(n));
            return true;
        }
        case DeclaredParameter::Bool:
            if (value != "0" && value != "1" && value != "true" && value != "false")
                return refuse("--set " + key + "=" + value + ": not 0, 1, true or false");
            program->setParameter(rest, value == "1" || value == "true");
            return true;
        case DeclaredParameter::SamplePattern:
            break;
        }
    }
    return refuse("--set " + key + ": no such declared parameter");
}

// What a call printed on both streams, read back from a file the streams
// went to meanwhile.
std::string capturePrinted(const std::function<void()>& call)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    if (!file) {
        call();
        return std::string();
    }
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(::fileno(file), 1);
    ::dup2(::fileno(file), 2);
    call();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

std::string jsonPoint(const Vec3f& p)
{
    return "[" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + "]";
}

// One mesh file as the importer sees it, as a JSON object; false when it
// holds no geometry.
bool describeMesh(const std::string& path, std::string& json)
{
    Mesh mesh(path);
    const std::string printed = capturePrinted([&] {
        try {
            mesh.load(path);
        } catch (const std::exception& exception) {
            std::cerr << "Couldn't load mesh: " << path << ": " << exception.what() << std::endl;
        }
    });
    Vec3f low(0.0f, 0.0f, 0.0f), high(0.0f, 0.0f, 0.0f);
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const Vec3f& p = mesh.positions[i];
        low = i ? Vec3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)) : p;
        high = i ? Vec3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)) : p;
    }
    const UnitBox& box = mesh.unitBox;
    auto original = [&](const Vec3f& p) { return p * (1.0f / box.scale) + box.centre; };
    long long triangles = 0;
    std::string subMeshes, materials, textures;
    for (const auto& entry : mesh.getSubMeshes()) {
        const IndexBufferObject* indices = entry.second->getIndexBuffer();
        const long long count = indices ? indices->getCount() / 3 : 0;
        triangles += count;
        subMeshes += std::string(subMeshes.empty() ? "" : ", ") + "{\"name\": " + jsonText(entry.first) +
                     ", \"triangles\": " + std::to_string(count) + "}";
        if (const Material* material = MaterialRegistry::instance().find(entry.first)) {
            materials += std::string(materials.empty() ? "" : ", ") + jsonText(entry.first);
            for (const auto& texture : material->getTextures())
                textures += std::string(textures.empty() ? "" : ", ") + jsonText(texture.second);
        }
    }
    std::string messages;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        messages += std::string(messages.empty() ? "" : ", ") + jsonText(line);
    json = "{\"path\": " + jsonText(path) + ", \"vertices\": " + std::to_string(mesh.positions.size()) +
           ", \"triangles\": " + std::to_string(triangles) + ", \"sub_meshes\": [" + subMeshes +
           "], \"materials\": [" + materials + "], \"textures\": [" + textures +
           "], \"bounding_box\": {\"min\": " + jsonPoint(low) + ", \"max\": " + jsonPoint(high) +
           "}, \"file_bounding_box\": {\"min\": " + jsonPoint(original(low)) + ", \"max\": " +
           jsonPoint(original(high)) + "}, \"messages\": [" + messages + "]}";
    return !mesh.positions.empty();
}

} // namespace

std::string headlessUsage(const char* program)
{
    return std::string("Usage: ") + program +
           " [options]\n"
           "Renders pipelines of a data folder without a window (EGL, no X server).\n"
           "\n"
           "  --data DIR              data folder (default ./data, else the installed one)\n"
           "  --scene FILE            scene description file to render\n"
           "  --mesh FILE             one mesh file as the scene\n"
           "  --pipeline NAME         pipeline to render (repeatable; \"all\" for every one)\n"
           "  --camera FILE           camera file (the camera dock's format)\n"
           "  --orbit N               N views around the world's y axis, as orbit recording\n"
           "  --size WxH              size of the final image (default 1024x768)\n"
           "  --frames N              timed frames after one warm-up frame (default 1)\n"
           "  --set PROGRAM.NAME=V    a declared parameter (PROGRAM.ROW.x=64 for patterns)\n"
           "  --out DIR               final image of each pipeline as DIR/<pipeline>.png\n"
           "  --save TEXTURE=PATH     a registered texture as PNG, PFM or EXR (by extension)\n"
           "  --timings FILE          per-pass timings as JSON, and CSV beside it\n"
           "  --reference             ray-trace \"referenceAO\" for each pipeline that names its\n"
           "                          G-buffer (a reference element), after its frames\n"
           "  --rays N                rays per pixel of the reference (default: the element's)\n"
           "  --metrics TEXTURE       RMSE, PSNR and SSIM of TEXTURE's first channel against the\n"
           "                          reference, over geometry pixels (implies --reference)\n"
           "  --info FILE             what a mesh file holds (triangles, sub-meshes, materials,\n"
           "                          textures, bounding boxes, import messages) as JSON on\n"
           "                          standard output, without rendering (repeatable)\n"
           "  -h, --help              this help\n"
           "Exit status: 0 success, 1 something asked for failed, 2 bad usage.\n";
}

bool parseHeadlessOptions(int argc, char* argv[], HeadlessOptions& options, std::string& error, bool& help)
{
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
            return true;
        }
        if (arg == "--reference") {
            options.reference = true;
            continue;
        }
        static const char* const valued[] = {"--data", "--scene", "--mesh", "--pipeline", "--camera", "--orbit",
                                             "--size", "--frames", "--set", "--out", "--save", "--timings",
                                             "--rays", "--metrics", "--info"};
        if (std::find_if(std::begin(valued), std::end(valued), [&](const char* o) { return arg == o; }) ==
            std::end(valued)) {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--data")
            options.dataFolder = value;
        else if (arg == "--scene")
            options.scene = value;
        else if (arg == "--mesh")
            options.mesh = value;
        else if (arg == "--pipeline")
            options.pipelines.push_back(value);
        else if (arg == "--camera")
            options.camera = value;
        else if (arg == "--out")
            options.outFolder = value;
        else if (arg == "--timings")
            options.timings = value;
        else if (arg == "--metrics")
            options.metrics.push_back(value);
        else if (arg == "--info")
            options.info.push_back(value);
        else if (arg == "--orbit" || arg == "--frames" || arg == "--rays") {
            int n = 0;
            if (!parseInt(value, n)) {
                error = arg + " " + value + ": not a count from 1";
                return false;
            }
            (arg == "--orbit" ? options.orbit : arg == "--frames" ? options.frames : options.rays) = n;
        } else if (arg == "--size") {
            std::pair<std::string, std::string> size;
            if (!splitPair(value, 'x', size) || !parseInt(size.first, options.width) ||
                !parseInt(size.second, options.height) || options.width > 16384 || options.height > 16384) {
                error = "--size " + value + ": not WIDTHxHEIGHT (1 to 16384 each)";
                return false;
            }
        } else {
            std::pair<std::string, std::string> pair;
            if (!splitPair(value, '=', pair)) {
                error = arg + " " + value + ": not NAME=VALUE";
                return false;
            }
            (arg == "--set" ? options.sets : options.saves).push_back(pair);
        }
    }
    if (!options.metrics.empty())
        options.reference = true;
    if (!options.scene.empty() && !options.mesh.empty()) {
        error = "--scene and --mesh exclude each other";
        return false;
    }
    return true;
}

int runHeadless(const HeadlessOptions& options)
{
    Platform::EglContext context;
    if (!context.isValid()) {
        std::cerr << "kavren-render: " << context.why() << std::endl;
        return HeadlessFailed;
    }
    std::string glewError;
    if (!Platform::initialiseGlew(glewError)) {
        std::cerr << "kavren-render: Error Initializing Glew: " << glewError << std::endl;
        return HeadlessFailed;
    }

    std::string folder = options.dataFolder;
    if (folder.empty() && !isFolder("./data") && isFolder(Platform::installedDataFolder()))
        folder = Platform::installedDataFolder();
    if (!folder.empty()) {
        if (!isFolder(folder)) {
            std::cerr << "kavren-render: --data " << folder << ": no such folder" << std::endl;
            return HeadlessBadUsage;
        }
        Platform::setDataFolder(folder);
    }

    bool failed = false;
    FrameRenderer::setFixedState();
    if (!options.info.empty()) {
        // What the files hold, without loading the data folder or rendering.
        std::string out = "[";
        for (std::size_t i = 0; i < options.info.size(); ++i) {
            std::string json;
            if (!describeMesh(Platform::resolveDataPath(options.info[i]), json)) {
                std::cerr << "kavren-render: --info " << options.info[i] << ": no geometry" << std::endl;
                failed = true;
            }
            out += (i ? ",\n " : "") + json;
        }
        std::cout << out << "]" << std::endl;
        return failed ? HeadlessFailed : HeadlessOk;
    }
    if (!loadDataFolder()) {
        std::cerr << "kavren-render: cannot read the data folder " << Platform::dataFolder() << std::endl;
        return HeadlessFailed;
    }
    for (const auto& entry : GpuProgramRegistry::instance()) {
        const GLSLGpuProgram* glsl = entry.second ? entry.second->getGLSLGpuProgram() : nullptr;
        if (glsl && !glsl->isLinked()) {
            std::cerr << "kavren-render: GPU program " << entry.first << ": " << glsl->failure() << std::endl;
            failed = true;
        }
    }

    for (const auto& setting : options.sets) {
        std::string error;
        if (!applySetting(setting.first, setting.second, error)) {
            std::cerr << "kavren-render: " << error << std::endl;
            return HeadlessBadUsage;
        }
    }

    if (!options.scene.empty() || !options.mesh.empty()) {
        SceneFileLoader loader;
        const std::string& path = options.scene.empty() ? options.mesh : options.scene;
        bool loaded = false;
        try {
            loaded = options.scene.empty() ? loader.loadMesh(Platform::resolveDataPath(path))
                                           : loader.loadScene(Platform::resolveDataPath(path));
        } catch (const std::exception& exception) {
            std::cerr << exception.what() << std::endl;
        }
        if (!loaded || !loader.lastScene()) {
            std::cerr << "kavren-render: cannot load " << path << std::endl;
            return HeadlessFailed;
        }
        SceneRegistry::instance().setCurrent(loader.lastScene());
    }

    std::vector<std::string> names;
    for (const std::string& name : options.pipelines) {
        if (name == "all") {
            for (const auto& entry : PipelineRegistry::instance())
                names.push_back(entry.first);
        } else if (PipelineRegistry::instance().find(name)) {
            names.push_back(name);
        } else {
            std::string known;
            for (const auto& entry : PipelineRegistry::instance())
                known += " \"" + entry.first + "\"";
            std::cerr << "kavren-render: unknown pipeline \"" << name << "\"; known:" << known << std::endl;
            failed = true;
        }
    }

    qglviewer::Camera camera;
    camera.setScreenWidthAndHeight(options.width, options.height);
    camera.setSceneRadius(20.0);
    camera.setSceneCenter(qglviewer::Vec(0.0, 0.0, 0.0));
    camera.setPosition(qglviewer::Vec(0.0, 0.0, 5.0));
    if (!options.camera.empty() && !loadCameraFile(Platform::resolveDataPath(options.camera), camera)) {
        std::cerr << "kavren-render: cannot read the camera file " << options.camera << std::endl;
        return HeadlessFailed;
    }

    FinalTarget target(options.width, options.height);
    if (!target.isComplete()) {
        std::cerr << "kavren-render: no framebuffer of " << options.width << " x " << options.height << std::endl;
        return HeadlessFailed;
    }
    if (!options.outFolder.empty() && !isFolder(options.outFolder)) {
        std::cerr << "kavren-render: --out " << options.outFolder << ": no such folder" << std::endl;
        return HeadlessFailed;
    }

    const int views = std::max(1, options.orbit);
    const float step = static_cast<float>(6.283185307179586 / views);
    std::map<std::string, Timing> timings;
    auto drawFrame = [&]() {
        target.bind();
        Platform::captureDefaultFramebuffer();
        glViewport(0, 0, options.width, options.height);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        camera.loadProjectionMatrix();
        camera.loadModelViewMatrix();
        const qglviewer::Vec direction = camera.viewDirection();
        FrameRenderer::renderFrame(
            Vec3f(static_cast<float>(direction.x), static_cast<float>(direction.y), static_cast<float>(direction.z)));
        QGLViewer::drawAxis(1.0);
        glFinish();
    };
    for (int view = 0; view < views; ++view) {
        if (options.orbit > 0) {
            // As orbit recording: each image one step further about the y axis.
            qglviewer::ManipulatedCameraFrame* frame = camera.frame();
            const qglviewer::Vec axis = frame->localTransformOf(qglviewer::Vec(0.0, 1.0, 0.0));
            frame->rotateAroundPoint(qglviewer::Quaternion(axis, step), qglviewer::Vec(0.0, 0.0, 0.0));
        }
        for (const std::string& name : names) {
            Pipeline* pipeline = PipelineRegistry::instance().find(name);
            PipelineRegistry::instance().setCurrent(pipeline);
            if (Scene* scene = SceneRegistry::instance().current())
                scene->resetAnimations();
            Timing& timing = timings[name];
            for (int f = 0; f <= options.frames; ++f) {
                const std::int64_t start = Platform::performanceCounter();
                drawFrame();
                const double ms = 1000.0 * static_cast<double>(Platform::performanceCounter() - start) /
                                  static_cast<double>(Platform::performanceFrequency());
                if (f == 0)
                    continue; // warm-up: the driver compiles shaders on the first draw
                timing.frames.push_back(ms);
                const auto& durations = PassTimer::instance().durations();
                std::vector<std::string> stages;
                for (const Effect* effect : pipeline->effects())
                    if (effect)
                        stages.push_back(effect->getName());
                stages.push_back("final output");
                for (const std::string& stage : stages) {
                    const auto d = durations.find(stage);
                    if (d == durations.end())
                        continue;
                    if (!timing.passes.count(stage))
                        timing.order.push_back(stage);
                    timing.passes[stage].push_back(d->second);
                }
            }
            if (options.reference) {
                std::vector<float> positions;
                if (!traceReference(*pipeline, camera, options.rays, timing, positions)) {
                    failed = true;
                } else {
                    int w = 0, h = 0;
                    std::vector<float> reference;
                    readTexels("referenceAO", w, h, reference);
                    const std::vector<unsigned char> mask = geometryMask(positions);
                    const std::vector<float> truth = channelOf(reference, 0);
                    for (const std::string& texture : options.metrics) {
                        int tw = 0, th = 0;
                        std::vector<float> texels;
                        if (!readTexels(texture, tw, th, texels) || tw != w || th != h) {
                            std::cerr << "kavren-render: --metrics " << texture
                                      << ": no texture of the reference's size" << std::endl;
                            failed = true;
                            continue;
                        }
                        const std::vector<float> value = channelOf(texels, 0);
                        timing.metrics.emplace_back(texture,
                                                    compareImages(value.data(), truth.data(), mask.data(), w, h));
                    }
                }
            }
            const std::string suffix = options.orbit > 0 ? [&] {
                char index[16];
                std::snprintf(index, sizeof index, "_%05d", view + 1);
                return std::string(index);
            }()
                                                         : std::string();
            if (!options.outFolder.empty()) {
                FloatImage image;
                target.bind();
                FrameRenderer::readFramebuffer(options.width, options.height, image);
                if (!writeImageFile(options.outFolder + "/" + slug(name) + suffix + ".png", image))
                    failed = true;
            }
            for (const auto& save : options.saves) {
                FloatImage image;
                if (!FrameRenderer::readTexture(save.first, image)) {
                    std::cerr << "kavren-render: --save " << save.first << ": no such 2D texture" << std::endl;
                    failed = true;
                    continue;
                }
                // One file per pipeline and view when there are several.
                std::string path = save.second;
                if (names.size() > 1 || options.orbit > 0) {
                    const std::size_t dot = path.find_last_of('.');
                    const std::string tag = (names.size() > 1 ? "-" + slug(name) : std::string()) + suffix;
                    path = dot == std::string::npos ? path + tag : path.substr(0, dot) + tag + path.substr(dot);
                }
                if (!writeImageFile(path, image))
                    failed = true;
            }
        }
    }

    if (!options.timings.empty()) {
        const char* vendor = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        // Tables are made whole in memory and saved atomically at the end.
        std::ostringstream json;
        std::string csvPath = options.timings;
        const std::size_t dot = csvPath.find_last_of('.');
        csvPath = (dot == std::string::npos ? csvPath : csvPath.substr(0, dot)) + ".csv";
        std::ostringstream csv;
        // Error figures beside the timings: FILE-metrics.csv.
        std::ostringstream metricsCsv;
        const std::string metricsPath =
            options.metrics.empty() ? std::string() : csvPath.substr(0, csvPath.size() - 4) + "-metrics.csv";
        if (!metricsPath.empty()) {
            metricsCsv << "pipeline,texture,rmse,psnr,ssim,pixels\n";
        }
        json << "{\n  \"driver\": {\"renderer\": " << jsonText(vendor ? vendor : "")
             << ", \"version\": " << jsonText(version ? version : "") << "},\n";
        json << "  \"options\": {\"data\": " << jsonText(Platform::dataFolder())
             << ", \"scene\": " << jsonText(options.scene) << ", \"mesh\": " << jsonText(options.mesh)
             << ", \"camera\": " << jsonText(options.camera) << ", \"orbit\": " << options.orbit
             << ", \"width\": " << options.width << ", \"height\": " << options.height
             << ", \"frames\": " << options.frames << ", \"reference\": " << (options.reference ? "true" : "false")
             << ", \"rays\": " << options.rays << ", \"set\": {";
        for (std::size_t i = 0; i < options.sets.size(); ++i)
            json << (i ? ", " : "") << jsonText(options.sets[i].first) << ": " << jsonText(options.sets[i].second);
        json << "}},\n  \"pipelines\": [";
        csv << "pipeline,pass,median_ms,min_ms,max_ms\n";
        bool firstPipeline = true;
        for (const std::string& name : names) {
            const Timing& t = timings[name];
            json << (firstPipeline ? "" : ",") << "\n    {\"name\": " << jsonText(name) << ", \"passes\": [";
            firstPipeline = false;
            auto row = [&](const std::string& pass, const std::vector<double>& values, bool first) {
                const double low = values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
                const double high = values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
                json << (first ? "" : ", ") << "{\"name\": " << jsonText(pass)
                     << ", \"median_ms\": " << number(median(values)) << ", \"min_ms\": " << number(low)
                     << ", \"max_ms\": " << number(high) << "}";
                csv << '"' << name << "\",\"" << pass << "\"," << number(median(values)) << ',' << number(low) << ','
                    << number(high) << '\n';
            };
            for (std::size_t i = 0; i < t.order.size(); ++i)
                row(t.order[i], t.passes.at(t.order[i]), i == 0);
            json << "], \"frame\": ";
            const double low = t.frames.empty() ? 0.0 : *std::min_element(t.frames.begin(), t.frames.end());
            const double high = t.frames.empty() ? 0.0 : *std::max_element(t.frames.begin(), t.frames.end());
            json << "{\"median_ms\": " << number(median(t.frames)) << ", \"min_ms\": " << number(low)
                 << ", \"max_ms\": " << number(high) << "}";
            if (options.reference)
                json << ", \"reference_seconds\": " << number(t.referenceSeconds);
            json << ", \"metrics\": [";
            for (std::size_t i = 0; i < t.metrics.size(); ++i) {
                const ImageMetrics& m = t.metrics[i].second;
                json << (i ? ", " : "") << "{\"texture\": " << jsonText(t.metrics[i].first)
                     << ", \"against\": \"referenceAO\", \"rmse\": " << number(m.rmse)
                     << ", \"psnr\": " << (std::isfinite(m.psnr) ? number(m.psnr) : std::string("null"))
                     << ", \"ssim\": " << number(m.ssim) << ", \"pixels\": " << m.pixels << "}";
                metricsCsv << '"' << name << "\",\"" << t.metrics[i].first << "\"," << number(m.rmse) << ','
                           << (std::isfinite(m.psnr) ? number(m.psnr) : std::string("inf")) << ',' << number(m.ssim)
                           << ',' << m.pixels << '\n';
            }
            json << "]}";
            csv << '"' << name << "\",\"frame\"," << number(median(t.frames)) << ',' << number(low) << ','
                << number(high) << '\n';
        }
        json << "\n  ]\n}\n";
        for (const auto& table : {std::make_pair(options.timings, &json), std::make_pair(csvPath, &csv),
                                  std::make_pair(metricsPath, &metricsCsv)}) {
            std::string error;
            if (!table.first.empty() && !Platform::saveFileAtomically(table.first, table.second->str(), &error)) {
                std::cerr << "kavren-render: cannot write " << table.first << " (" << error << ")" << std::endl;
                failed = true;
            }
        }
    }
    std::cout.flush();
    return failed ? HeadlessFailed : HeadlessOk;
}

} // namespace Kavren
