#include "app/HeadlessOptions.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cstdlib>

namespace Kavren {

namespace {

bool parseCount(const std::string& text, int& value)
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

std::vector<std::string> valuesOf(const QCommandLineParser& parser, const char* name)
{
    std::vector<std::string> values;
    for (const QString& value : parser.values(name))
        values.push_back(value.toStdString());
    return values;
}

} // namespace

std::string headlessUsage(const std::string& program)
{
    return "Usage: " + program +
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

bool parseHeadlessOptions(const QStringList& arguments, HeadlessOptions& options, std::string& error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char* name : {"data", "scene", "mesh", "pipeline", "camera", "orbit", "size", "frames", "set", "out",
                             "save", "timings", "rays", "metrics", "info"})
        parser.addOption(QCommandLineOption(name, QString(), "value"));
    parser.addOption(QCommandLineOption("reference"));
    parser.addOption(QCommandLineOption(QStringList{"h", "help"}));
    if (!parser.parse(arguments)) {
        error = parser.errorText().toStdString();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "unknown argument " + parser.positionalArguments().first().toStdString();
        return false;
    }
    options = HeadlessOptions();
    options.help = parser.isSet("help");
    if (options.help)
        return true;
    options.dataFolder = parser.value("data").toStdString();
    options.scene = parser.value("scene").toStdString();
    options.mesh = parser.value("mesh").toStdString();
    options.pipelines = valuesOf(parser, "pipeline");
    options.camera = parser.value("camera").toStdString();
    options.outFolder = parser.value("out").toStdString();
    options.timings = parser.value("timings").toStdString();
    options.metrics = valuesOf(parser, "metrics");
    options.info = valuesOf(parser, "info");
    options.reference = parser.isSet("reference") || !options.metrics.empty();
    for (const char* name : {"orbit", "frames", "rays"}) {
        if (!parser.isSet(name))
            continue;
        const std::string value = parser.value(name).toStdString();
        int n = 0;
        if (!parseCount(value, n)) {
            error = std::string("--") + name + " " + value + ": not a count from 1";
            return false;
        }
        (name[0] == 'o' ? options.orbit : name[0] == 'f' ? options.frames : options.rays) = n;
    }
    if (parser.isSet("size")) {
        const std::string value = parser.value("size").toStdString();
        std::pair<std::string, std::string> size;
        if (!splitPair(value, 'x', size) || !parseCount(size.first, options.width) ||
            !parseCount(size.second, options.height) || options.width > 16384 || options.height > 16384) {
            error = "--size " + value + ": not WIDTHxHEIGHT (1 to 16384 each)";
            return false;
        }
    }
    for (const char* name : {"set", "save"}) {
        for (const std::string& value : valuesOf(parser, name)) {
            std::pair<std::string, std::string> pair;
            if (!splitPair(value, '=', pair)) {
                error = std::string("--") + name + " " + value + ": not NAME=VALUE";
                return false;
            }
            (name[1] == 'e' ? options.sets : options.saves).push_back(pair);
        }
    }
    if (!options.scene.empty() && !options.mesh.empty()) {
        error = "--scene and --mesh exclude each other";
        return false;
    }
    return true;
}

} // namespace Kavren
