#pragma once

// Helpers shared by the benchmark programs: clocks, medians, the result line
// the bench script reads, and the pieces of plain GL set-up that floor
// programs need (context, include expansion, description files read with
// TinyXML). Nothing here goes through the workbench's classes.

#include <GL/glew.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <ctime>
#include <tinyxml.h>
#include <unistd.h>
#include <vector>

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of every thread of the process (llvmpipe renders on threads of
// its own): far less disturbed than wall time by other work on the machine.
inline double processCpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU-bound jobs of a few microseconds run in many short rounds; the
// fastest round is the one least disturbed by other work on the machine.
const int uniformRounds = 41;

inline double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// What frames cost on average: a cost paid in one frame of every few shows
// here and not in the median.
inline double mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The one line the bench script reads from every run: the measure, and for
// timed jobs the CPU time of the same stretch.
inline void printResult(double value, double cpu = 0.0)
{
    std::fflush(stdout);
    std::printf("RESULT %.6f %.6f\n", value, cpu);
    std::fflush(stdout);
}

// Runs `work` with both output streams sent to /dev/null: the readers print
// progress on both, and the result line must stand alone.
inline void quietly(const std::function<void()>& work)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = dup(1);
    const int err = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    work();
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(null);
    close(out);
    close(err);
}

// The program of the uniform job, written to uniforms.vert / uniforms.frag in
// the working folder: every camera uniform is active, and nothing else.
inline void writeUniformShaders()
{
    std::ofstream("uniforms.vert") << "#version 150\n"
                                      "uniform mat4 In_ViewMatrix;\n"
                                      "uniform mat4 In_ProjectionMatrix;\n"
                                      "uniform mat4 In_ViewProjectionMatrix;\n"
                                      "uniform mat4 In_NormalMatrix;\n"
                                      "uniform vec3 viewDirection;\n"
                                      "in vec4 position;\n"
                                      "void main()\n"
                                      "{\n"
                                      "    gl_Position = In_ProjectionMatrix * In_ViewMatrix * position\n"
                                      "        + In_ViewProjectionMatrix * position + In_NormalMatrix * position\n"
                                      "        + vec4(viewDirection, 0.0);\n"
                                      "}\n";
    std::ofstream("uniforms.frag") << "#version 150\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
}

// Wall and CPU time (every thread) of one call, in milliseconds.
struct Timing {
    double wall = 0.0;
    double cpu = 0.0;
};

template <typename Work>
Timing timed(Work&& work)
{
    const auto start = Clock::now();
    const double cpuStart = processCpuMilliseconds();
    work();
    return {millisecondsSince(start), processCpuMilliseconds() - cpuStart};
}

// The timings of many runs of one job.
struct Timings {
    std::vector<double> wall;
    std::vector<double> cpu;

    void add(const Timing& timing, double scale = 1.0)
    {
        wall.push_back(timing.wall * scale);
        cpu.push_back(timing.cpu * scale);
    }
    // The first frames generate code for every program: not what a frame costs.
    void dropWarmUp(std::size_t runs)
    {
        const std::size_t dropped = std::min(wall.size() - 1, runs);
        wall.erase(wall.begin(), wall.begin() + static_cast<std::ptrdiff_t>(dropped));
        cpu.erase(cpu.begin(), cpu.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
};

// A weighted sum of an 800 x 600 RGBA float texture: equal sums mean the
// floor and the workbench drew the same picture.
inline double textureChecksum(GLuint texture)
{
    std::vector<float> texels(std::size_t(800) * 600 * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    double sum = 0.0;
    for (std::size_t i = 0; i < texels.size(); ++i)
        sum += texels[i] * static_cast<double>(i % 7 + 1);
    return sum;
}

// The heap settings the workbench's main() makes (Platform::configureHeap):
// a floor without them would pay llvmpipe's per-frame first touches.
inline void keepFreedMemory()
{
    mallopt(M_TRIM_THRESHOLD, (1 << 30) + (256 << 20));
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_MMAP_MAX, 0);
}

inline long currentResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

inline long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A buffer object holding `bytes` of `data`, as a static vertex or index
// buffer.
inline GLuint uploadBuffer(GLenum target, std::size_t bytes, const void* data)
{
    GLuint id = 0;
    glGenBuffers(1, &id);
    glBindBuffer(target, id);
    glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    glBindBuffer(target, 0);
    return id;
}

// A compatibility context on an offscreen surface, as the tests make it.
struct OffscreenContext {
    QOffscreenSurface surface;
    QOpenGLContext context;

    bool create()
    {
        QSurfaceFormat format;
        format.setVersion(2, 1);
        format.setProfile(QSurfaceFormat::CompatibilityProfile);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        return context.create() && context.makeCurrent(&surface) && glewInit() == GLEW_OK;
    }
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string directoryPart(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// #include "file" directives replaced by the file's text, line by line, so
// the compiler sees the text the workbench hands it.
inline std::string expandIncludes(const std::string& path)
{
    const std::string source = readFile(path);
    const std::string directory = directoryPart(path);
    const std::string marker = "#include \"";
    std::string out;
    std::size_t start = 0;
    for (std::size_t end = source.find('\n'); end != std::string::npos; end = source.find('\n', start)) {
        const std::string line = source.substr(start, end - start);
        std::size_t done = 0;
        for (std::size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, done)) {
            const std::size_t close = line.find('"', at + marker.size());
            if (close == std::string::npos)
                break;
            out.append(line, done, at - done);
            out += readFile(directory + line.substr(at + marker.size(), close - at - marker.size()));
            done = close + 1;
        }
        out.append(line, done, std::string::npos);
        out += '\n';
        start = end + 1;
    }
    out.append(source, start, std::string::npos);
    out += '\n';
    return out;
}

inline GLuint compileProgram(const std::string& vertexPath, const std::string& fragmentPath,
                             const std::string& computePath = std::string())
{
    const GLuint program = glCreateProgram();
    const std::pair<GLenum, const std::string*> stages[] = {
        {GL_VERTEX_SHADER, &vertexPath}, {GL_FRAGMENT_SHADER, &fragmentPath}, {GL_COMPUTE_SHADER, &computePath}};
    for (const auto& stage : stages) {
        if (stage.second->empty())
            continue;
        const std::string text = expandIncludes(*stage.second);
        const char* source = text.c_str();
        const GLuint shader = glCreateShader(stage.first);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok)
            std::fprintf(stderr, "%s does not compile\n", stage.second->c_str());
        glAttachShader(program, shader);
    }
    glLinkProgram(program);
    return program;
}

// What the bundled description files say, as plain data.
struct ProgramDescription {
    std::string name;
    std::string vertex;
    std::string fragment;
    std::string compute;
    // Compute programs' images: uniform, texture, level; units in this order.
    struct Image {
        std::string uniform;
        std::string texture;
        int level = 0;
    };
    std::vector<Image> images;
    std::map<std::string, std::string> inputs; // binding -> texture, units in this order
    std::map<std::string, float> floats;
    std::map<std::string, int> ints;
    std::vector<std::string> outputs;
    struct Pattern {
        std::string name;
        std::string binding;
        int count = 0;
        int patternSize = 0;
    };
    std::vector<Pattern> patterns;
};

struct TextureDescription {
    std::string name;
    GLenum internalFormat = GL_RGBA16F_ARB;
    int width = 800;
    int height = 600;
    bool mipmap = false;
    std::string image;
};

struct PassDescription {
    bool scene = false;
    std::string program;
    bool compute = false;
    // A compute pass's work groups follow this texture's size at this level.
    std::string sizeTexture;
    int sizeLevel = 0;
};

struct DataFolder {
    std::vector<TextureDescription> textures;
    std::map<std::string, ProgramDescription> programs;
    std::map<std::string, std::vector<PassDescription>> pipelines;
    std::string output;

    void load(const std::string& folder)
    {
        for (const char* file : {"textures.xml", "programs.xml", "pipelines.xml"})
            read(folder + file);
    }

private:
    static std::string attribute(const TiXmlElement* e, const char* name)
    {
        const char* value = e->Attribute(name);
        return value ? value : "";
    }
    static int integer(const TiXmlElement* e, const char* name, int fallback)
    {
        int value = fallback;
        e->QueryIntAttribute(name, &value);
        return value;
    }

    void read(const std::string& path)
    {
        TiXmlDocument document(path);
        if (!document.LoadFile())
            return;
        const TiXmlElement* root = document.FirstChildElement("Kavren");
        if (!root)
            return;
        for (const TiXmlElement* group = root->FirstChildElement("textures"); group;
             group = group->NextSiblingElement("textures"))
            for (const TiXmlElement* e = group->FirstChildElement("texture2d"); e;
                 e = e->NextSiblingElement("texture2d")) {
                TextureDescription t;
                t.name = attribute(e, "name");
                t.width = integer(e, "w", 800);
                t.height = integer(e, "h", 600);
                t.mipmap = integer(e, "mipmap", 0) != 0;
                if (attribute(e, "internalFormat") == "GL_RGBA32F_ARB")
                    t.internalFormat = GL_RGBA32F_ARB;
                if (const TiXmlElement* img = e->FirstChildElement("img"))
                    t.image = attribute(img, "source");
                textures.push_back(t);
            }
        for (const TiXmlElement* group = root->FirstChildElement("gpuprograms"); group;
             group = group->NextSiblingElement("gpuprograms"))
            for (const TiXmlElement* e = group->FirstChildElement("gpuprogram"); e;
                 e = e->NextSiblingElement("gpuprogram"))
                readProgram(e);
        for (const TiXmlElement* c = root->FirstChildElement("compositor"); c;
             c = c->NextSiblingElement("compositor")) {
            std::vector<PassDescription>& passes = pipelines[attribute(c, "name")];
            for (const TiXmlElement* p = c->FirstChildElement("pass"); p; p = p->NextSiblingElement("pass")) {
                std::string type = attribute(p, "passtype");
                for (char& ch : type)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (type == "drawscene" || type == "drawquad" || type == "compute")
                    passes.push_back(PassDescription{type == "drawscene", attribute(p, "name"), type == "compute",
                                                     attribute(p, "texture"), integer(p, "level", 0)});
            }
            for (const TiXmlElement* o = c->FirstChildElement("output"); o; o = o->NextSiblingElement("output"))
                output = attribute(o, "texture");
        }
    }

    void readProgram(const TiXmlElement* e)
    {
        ProgramDescription p;
        p.name = attribute(e, "name");
        if (const TiXmlElement* shader = e->FirstChildElement("shader")) {
            p.vertex = attribute(shader, "vertex");
            p.fragment = attribute(shader, "fragment");
            p.compute = attribute(shader, "compute");
        }
        for (const char* section : {"input", "output"})
            for (const TiXmlElement* s = e->FirstChildElement(section); s; s = s->NextSiblingElement(section))
                for (const TiXmlElement* i = s->FirstChildElement("image"); i; i = i->NextSiblingElement("image"))
                    p.images.push_back(ProgramDescription::Image{attribute(i, "name"), attribute(i, "texture"),
                                                                 integer(i, "level", 0)});
        for (const TiXmlElement* input = e->FirstChildElement("input"); input;
             input = input->NextSiblingElement("input")) {
            for (const TiXmlElement* t = input->FirstChildElement("texture2d"); t;
                 t = t->NextSiblingElement("texture2d")) {
                const std::string binding = attribute(t, "bindingname");
                p.inputs[binding.empty() ? attribute(t, "name") : binding] = attribute(t, "name");
            }
            for (const TiXmlElement* f = input->FirstChildElement("float"); f; f = f->NextSiblingElement("float")) {
                float value = 0.0f;
                f->QueryFloatAttribute("value", &value);
                p.floats[attribute(f, "name")] = value;
            }
            for (const char* kind : {"bool", "int"})
                for (const TiXmlElement* i = input->FirstChildElement(kind); i; i = i->NextSiblingElement(kind))
                    p.ints[attribute(i, "name")] = integer(i, "value", 0);
            for (const TiXmlElement* s = input->FirstChildElement("samplepattern"); s;
                 s = s->NextSiblingElement("samplepattern")) {
                ProgramDescription::Pattern pattern;
                pattern.name = attribute(s, "name");
                pattern.binding = attribute(s, "bindingname");
                if (pattern.binding.empty())
                    pattern.binding = "SamplesTexture";
                pattern.count = integer(s, "x", 0) * integer(s, "y", 0) * integer(s, "z", 0) * integer(s, "w", 0);
                pattern.patternSize = integer(s, "patternsize", 0);
                p.inputs[pattern.binding] = "SamplesTexture" + pattern.name;
                p.ints["SamplesNumber"] = pattern.count;
                p.ints["PatternSize"] = pattern.patternSize;
                p.patterns.push_back(pattern);
            }
        }
        for (const TiXmlElement* output = e->FirstChildElement("output"); output;
             output = output->NextSiblingElement("output"))
            for (const TiXmlElement* t = output->FirstChildElement("texture2d"); t;
                 t = t->NextSiblingElement("texture2d"))
                p.outputs.push_back(attribute(t, "name"));
        programs[p.name] = p;
    }
};

// The sample pattern the workbench generates for a "samplepattern" input:
// Hammersley points shifted per cell by an offset from the same 15-bit
// generator, seeded with 0, in [-1, 1].
inline std::vector<float> hammersleyPattern(int count, int cells)
{
    std::uint32_t state = 0;
    auto random15 = [&state] {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7fffu);
    };
    auto radicalInverse = [](int a, int b) {
        const float step = 1.0f / static_cast<float>(b);
        float weight = step;
        float sum = 0.0f;
        while (a > 0) {
            sum += weight * static_cast<float>(a % b);
            weight *= step;
            a /= b;
        }
        return sum;
    };
    std::vector<float> samples;
    for (int cell = 0; cell < cells * cells; ++cell) {
        float rotation[4];
        for (float& r : rotation)
            r = static_cast<float>(random15()) / 32768.0f;
        for (int k = 0; k < count; ++k) {
            const float p[4] = {static_cast<float>(k) / static_cast<float>(count), radicalInverse(k + 10, 2),
                                radicalInverse(k + 10, 3), radicalInverse(k + 10, 5)};
            for (int c = 0; c < 4; ++c) {
                const float v = p[c] + rotation[c];
                samples.push_back(2.0f * (v - std::floor(v)) - 1.0f);
            }
        }
    }
    return samples;
}

} // namespace Bench
