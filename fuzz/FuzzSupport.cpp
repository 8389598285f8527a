/*
 * Sets up a fuzzing process once and returns it to a known state between inputs. A target first
 * enters the scratch directory, then starts Qt or GL if it needs them, writes its fixtures and
 * silences output last. Each run then cuts or writes its input to files under relative paths,
 * which land in that directory, and targets that fill the registries empty them at the end. GLEW
 * is included first because its header must precede other GL headers, which the Qt ones can bring
 * in.
 */
#include <GL/glew.h>

#include "FuzzSupport.h"

#include "app/Registries.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <unistd.h>

namespace Kavren {
namespace Fuzz {

namespace {

// Accepts and discards everything. Both overrides report success, since a failure would set the
// stream's bad bit; overflow therefore maps EOF to 0, a value that is not EOF.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

std::string enterScratchDirectory()
{
    // A writable array, because mkdtemp replaces the X characters in place and returns a pointer
    // into it. The return below copies the path into a std::string before the array goes away.
    char pattern[] = "/tmp/kavren-fuzz-XXXXXX";
    const char* directory = ::mkdtemp(pattern);
    if (!directory || ::chdir(directory) != 0) {
        std::perror("scratch directory");
        std::exit(2);
    }
    ::mkdir("data", 0755);
    return directory;
}

void startQt(int* argc, char*** argv)
{
    // QApplication keeps a reference to the count and the pointer to the arguments for its whole
    // life, so both are static. Only the program name is passed on, which keeps libFuzzer's own
    // flags away from Qt.
    static int count = 1;
    static char* arguments[] = {(*argv)[0], nullptr};
    (void)argc;
    new QApplication(count, arguments);
}

void startGL(int* argc, char*** argv)
{
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setOption(QSurfaceFormat::DeprecatedFunctions);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);
    startQt(argc, argv);
    // Surface and context are never deleted, so the context stays current for all later inputs.
    auto* surface = new QOffscreenSurface();
    surface->setFormat(format);
    surface->create();
    auto* context = new QOpenGLContext();
    context->setFormat(format);
    if (!context->create() || !context->makeCurrent(surface)) {
        std::fprintf(stderr, "no GL context: run under xvfb-run\n");
        std::exit(2);
    }
    // GLEW looks up its entry points through the current context, so this has to follow
    // makeCurrent.
    if (glewInit() != GLEW_OK) {
        std::fprintf(stderr, "glewInit failed\n");
        std::exit(2);
    }
}

void silence()
{
    // Flushed first so that text already buffered still reaches the real output instead of
    // /dev/null.
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
    // Static because the streams keep pointing at it after this function returns. Only the stream
    // buffers are swapped, so descriptor 2 stays open for direct writes.
    static NullBuffer nothing;
    std::cerr.rdbuf(&nothing);
    std::clog.rdbuf(&nothing);
    qInstallMessageHandler(dropMessage);
}

std::vector<std::string> split(const std::uint8_t* data, std::size_t size, std::size_t parts)
{
    static const std::string separator = "\n--8<--\n";
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Stops after parts - 1 cuts. With parts 3, "a\n--8<--\nb" is cut at 1, continues at 9, and
    // gives "a", "b" and, from the resize, "".
    while (pieces.size() + 1 < parts) {
        const std::size_t at = input.find(separator, start);
        if (at == std::string::npos)
            break;
        pieces.push_back(input.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(input.substr(start));
    pieces.resize(parts);
    return pieces;
}

void writeFile(const std::string& path, const std::string& content)
{
    // Truncation keeps the tail of a longer earlier input out of a shorter one. The stream closes
    // on return, so a reader opened next sees the whole content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void resetRegistries()
{
    PipelineRegistry::instance().setCurrent(nullptr);
    PipelineRegistry::instance().clear();
    GpuProgramRegistry::instance().destroyAll();
    TextureRegistry::instance().clear();
    GpuProgramWidgetRegistry::instance().clear();
    // Scenes cannot be removed by name; an empty scene under each name frees
    // what the input's scenes held.
    SceneRegistry& scenes = SceneRegistry::instance();
    scenes.setCurrent(nullptr);
    // Names are collected first, here and for the materials, so that neither registry is changed
    // while it is being iterated.
    std::vector<std::string> sceneNames;
    for (const auto& entry : scenes)
        sceneNames.push_back(entry.first);
    for (const std::string& name : sceneNames)
        scenes.create(name);
    std::vector<std::string> materialNames;
    for (const auto& entry : MaterialRegistry::instance())
        materialNames.push_back(entry.first);
    for (const std::string& name : materialNames)
        MaterialRegistry::instance().remove(name);
}

} // namespace Fuzz
} // namespace Kavren
