/*
 * Turns the arguments of the windowless renderer into a HeadlessOptions record, or into one error
 * message that quotes what was wrong. parseHeadlessOptions registers the names of one option table
 * with Qt's parser, copies and range-checks the values, then passes on to the camera checks, the
 * check for options that exclude each other, and last the variants file. Each step stops at its
 * first error and returns false, so the record is complete only after a true return. Number and
 * pair parsing is shared by small helpers that accept a text as a whole or not at all.
 */
#include "app/HeadlessOptions.h"

#include <QCommandLineParser>
#include "platform/Numbers.h"

#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace Kavren {

namespace {

// Accepts a whole decimal number from 1 to 1000000 and leaves value alone otherwise. "12x" fails
// because end stops at the x, and a number too large for long fails the range test, since strtol
// then returns the largest long. Zero is refused, so callers that allow it test for "0"
// themselves.
bool parseCount(const std::string& text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > 1000000)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Splits at the first separator, so "A=B=C" gives "A" and "B=C". Both sides must be non-empty; on
// failure pair keeps its old value.
bool splitPair(const std::string& text, char separator, std::pair<std::string, std::string>& pair)
{
    const std::size_t at = text.find(separator);
    if (at == std::string::npos || at == 0 || at + 1 >= text.size())
        return false;
    pair = {text.substr(0, at), text.substr(at + 1)};
    return true;
}

// "x,y,z" of finite decimal numbers.
bool parsePoint(const std::string& text, double (&point)[3])
{
    // For "1,2,3" the parts start at 0, 2 and 4; the third runs to the end of the text instead of
    // to a comma. Coordinates are stored as they are read, so a failure can leave the first ones
    // overwritten.
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find(',', start) : text.size();
        if (end == std::string::npos)
            return false;
        const std::string part = text.substr(start, end - start);
        // The character set keeps out spaces, hexadecimal digits and words such as "inf" and
        // "nan". The returned length must cover the whole part, which refuses leftovers such as
        // the second sign in "1-2".
        if (part.empty() || part.find_first_not_of("0123456789+-.eE") != std::string::npos ||
            Platform::parseDouble(part.c_str(), point[i]) != static_cast<int>(part.size()) || !std::isfinite(point[i]))
            return false;
        start = end + 1;
    }
    return true; // a fourth number would have left a comma in the third
}

// Gives the values of a repeatable option in the order of the command line, and an empty list if
// it was not given.
std::vector<std::string> valuesOf(const QCommandLineParser& parser, const char* name)
{
    std::vector<std::string> values;
    for (const QString& value : parser.values(name))
        values.push_back(value.toLatin1().toStdString());
    return values;
}

// Fields are written only for options that were given, so the record's defaults stand for the
// others. The two points are compared after the loop, once both have been read.
bool parseCamera(const QCommandLineParser& parser, HeadlessOptions& options, std::string& error)
{
    for (const char* name : {"look-from", "look-at"}) {
        if (!parser.isSet(name))
            continue;
        const std::string value = parser.value(name).toLatin1().toStdString();
        // Index 5 is the first letter after "look-": 'f' in "look-from", 'a' in "look-at". A
        // renamed option would need another test here.
        const bool from = name[5] == 'f';
        if (!parsePoint(value, from ? options.from : options.at)) {
            error = std::string("--") + name + " " + value + ": not X,Y,Z";
            return false;
        }
        (from ? options.lookFrom : options.lookAt) = true;
    }
    // The reverse is allowed: --look-from may stand without --look-at.
    if (options.lookAt && !options.lookFrom) {
        error = "--look-at needs --look-from";
        return false;
    }
    // Equal points would leave no direction to look in. The comparison is exact and made on the
    // numbers, so "1,0,0" and "1.0,0,0" count as one point.
    if (options.lookFrom && options.lookAt && options.from[0] == options.at[0] && options.from[1] == options.at[1] &&
        options.from[2] == options.at[2]) {
        error = "--look-from and --look-at name one point";
        return false;
    }
    if (parser.isSet("fov")) {
        const std::string value = parser.value("fov").toLatin1().toStdString();
        double fov = 0.0;
        // The negated comparisons also refuse a NaN, for which fov <= 0.0 would be false. Both
        // ends are excluded: 3.14 passes, 3.1416 does not.
        if (value.find_first_not_of("0123456789+-.eE") != std::string::npos ||
            Platform::parseDouble(value.c_str(), fov) != static_cast<int>(value.size()) || !(fov > 0.0) ||
            !(fov < 3.14159)) {
            error = "--fov " + value + ": not an angle in radians within 0 … pi";
            return false;
        }
        options.fieldOfView = fov;
    }
    if (parser.isSet("camera-from-file")) {
        const std::string value = parser.value("camera-from-file").toLatin1().toStdString();
        int camera = 0;
        // Cameras count from 0 but parseCount starts at 1, so "0" is let through here and leaves
        // camera at its initial 0.
        if (value != "0" && !parseCount(value, camera)) {
            error = "--camera-from-file " + value + ": not a camera number from 0";
            return false;
        }
        options.cameraFromFile = camera;
    }
    if (parser.isSet("animation-frame")) {
        const std::string value = parser.value("animation-frame").toLatin1().toStdString();
        int frame = 0;
        // Frame 0 is valid and has to be caught before parseCount, which would refuse it.
        if (value == "0")
            frame = 0;
        else if (!parseCount(value, frame)) {
            error = "--animation-frame " + value + ": not a frame number from 0";
            return false;
        }
        options.animationFrame = frame;
    }
    return true;
}

// Every option but --help, once: whether it takes a value, and whether it
// asks for a render (which --info and --list refuse, naming the first of
// these in this order).
struct OptionName {
    // The long name without dashes, as the parser registers it and as isSet looks it up.
    const char* name;
    // Decides how the option is registered: with a value, the parser takes the text after '=' or
    // the next argument.
    bool takesValue;
    // True makes the option clash with --info and --list. --data stays false because --list needs
    // a data folder too.
    bool renders;
};
// An option read anywhere below must have a row here, since the parser knows only these names and
// help. The order matters as well: it decides which option an error message names.
const OptionName optionNames[] = {
    {"data", true, false},
    {"scene", true, true},
    {"mesh", true, true},
    {"pipeline", true, true},
    {"camera", true, true},
    {"orbit", true, true},
    {"size", true, true},
    {"frames", true, true},
    {"set", true, true},
    {"variants", true, true},
    {"out", true, true},
    {"save", true, true},
    {"timings", true, true},
    {"reference", false, true},
    {"rays", true, true},
    {"metrics", true, true},
    {"info", true, false},
    {"look-from", true, true},
    {"look-at", true, true},
    {"fov", true, true},
    {"fit", false, true},
    {"animation-frame", true, true},
    {"rounds", true, true},
    {"warmup", true, true},
    {"threads", true, true},
    {"reference-error", true, true},
    {"camera-from-file", true, true},
    {"still-frames", true, true},
    {"metrics-temporal", true, true},
    {"list", false, false},
    {"verbose", false, false},
    {"version", false, false},
};

// Options that ask for different things, or for nothing, are bad usage.
bool checkCombination(const QCommandLineParser& parser, const HeadlessOptions& options, std::string& error)
{
    if (!options.scene.empty() && !options.mesh.empty()) {
        error = "--scene and --mesh exclude each other";
        return false;
    }
    std::vector<std::string> rendering;
    // Collects in table order, not command-line order: "--size 64x64 --scene a.xml --list"
    // complains about --scene.
    for (const OptionName& option : optionNames)
        if (option.renders && parser.isSet(option.name))
            rendering.push_back(std::string("--") + option.name);
    // Null means that a render is wanted. When both --info and --list are given, the next test
    // refuses them before this choice matters.
    const char* alone = !options.info.empty() ? "--info" : options.list ? "--list" : nullptr;
    if (!options.info.empty() && options.list) {
        error = "--info and --list exclude each other";
        return false;
    }
    if (alone && !rendering.empty()) {
        error = std::string(alone) + " renders nothing: " + rendering.front() + " does not go with it";
        return false;
    }
    // --info and --list do without a pipeline; a render needs at least one.
    if (!alone && options.pipelines.empty()) {
        error = "no --pipeline given: nothing to render";
        return false;
    }
    return true;
}

// Letters, digits, '_' and '-' (not first): a tag that is one file-name part
// on every system and cannot be taken for an option or an extension.
bool safeTag(const std::string& tag)
{
    // The length is limited to 64 characters; a leading '-' is refused here because the loop below
    // accepts it at any position.
    if (tag.empty() || tag.size() > 64 || tag[0] == '-')
        return false;
    for (char c : tag) {
        // isalnum is undefined for negative values, which a plain char can hold. The limit of 0x80
        // comes first, so accented letters are refused whatever the locale says.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(u < 0x80 && (std::isalnum(u) || c == '_' || c == '-')))
            return false;
    }
    return true;
}

} // namespace

// Each line becomes one variant: "soft ao.radius=2 # wide" gives the tag "soft" and the pair
// "ao.radius", "2". variants is emptied first, but after an error it still holds the lines read
// before the bad one, so use it only after a true return.
bool readVariantsFile(const std::string& path, std::vector<HeadlessVariant>& variants, std::string& error)
{
    variants.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "--variants " + path + ": cannot read the file";
        return false;
    }
    std::set<std::string> tags;
    std::string line;
    // The number grows for skipped lines too, so that messages give the line as an editor counts
    // it.
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string where = "--variants " + path + " line " + std::to_string(number) + ": ";
        // A '#' starts a comment wherever it stands, even within a value. Without one, find
        // returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        // Reading by words treats a carriage return as white space, so files with Windows line
        // ends work although the file is opened in binary mode.
        std::istringstream words(line);
        HeadlessVariant variant;
        // No first word means a blank line or a comment alone.
        if (!(words >> variant.tag))
            continue;
        if (!safeTag(variant.tag)) {
            error = where + "tag \"" + variant.tag + "\" is not made of letters, digits, '_' and '-' (not first)";
            return false;
        }
        // Tags become part of the output file names, so two equal ones would write to the same
        // files. insert reports false when the tag is already in the set.
        if (!tags.insert(variant.tag).second) {
            error = where + "tag " + variant.tag + " given twice";
            return false;
        }
        // A tag with nothing after it is a valid variant that changes no parameter.
        for (std::string word; words >> word;) {
            std::pair<std::string, std::string> pair;
            if (!splitPair(word, '=', pair)) {
                error = where + word + ": not NAME=VALUE";
                return false;
            }
            // Pairs keep their order, and a name given twice stays in the list twice.
            variant.sets.push_back(pair);
        }
        variants.push_back(variant);
    }
    // The loop ends in the same way at the end of the file and on a read error; only the latter
    // sets bad(), and a file cut short must not pass as complete.
    if (file.bad()) {
        error = "--variants " + path + ": cannot read the file";
        return false;
    }
    // A file of blank lines and comments opens and reads well but would leave nothing to render.
    if (variants.empty()) {
        error = "--variants " + path + ": no variant in the file";
        return false;
    }
    return true;
}

// The text is written by hand and not built from optionNames, so a new option needs a line here as
// well as a row in the table. The same holds for the defaults it quotes.
std::string headlessUsage(const std::string& program)
{
    return "Usage: " + program +
           " [options]\n"
           "Renders pipelines of a data folder without a window (EGL, no X server).\n"
           "Nothing goes to standard output unless asked for; messages go to standard error.\n"
           "\n"
           "  --data DIR              data folder (default ./data, else the installed one)\n"
           "  --scene FILE            scene description file to render\n"
           "  --mesh FILE             one mesh file as the scene\n"
           "  --pipeline NAME         pipeline to render (repeatable; \"all\" for every one)\n"
           "  --camera FILE           camera file (the camera dock's format, read strictly)\n"
           "  --camera-from-file N    camera N (from 0) of the scene's model files (glTF, FBX ...)\n"
           "  --look-from X,Y,Z       camera position\n"
           "  --look-at X,Y,Z         point the camera looks at (with --look-from)\n"
           "  --fov RADIANS           vertical field of view\n"
           "  --fit                   frame the whole scene, keeping the view direction\n"
           "  --animation-frame N     animated entities show frame N (from 0) in every frame\n"
           "  --orbit N               N views around the world's y axis, as orbit recording\n"
           "  --size WxH              size of the final image (default 1024x768)\n"
           "  --frames N              timed frames per pipeline and round (default 1)\n"
           "  --rounds R              R rounds, each rendering every pipeline's frames in turn,\n"
           "                          the order rotating from round to round (default 1)\n"
           "  --warmup W              untimed frames per pipeline before the rounds (default 1)\n"
           "  --still-frames N        the frame a reference, metric or save reads is the N-th\n"
           "                          still frame after the pipeline's history was cleared\n"
           "                          (default: one more frame, history kept)\n"
           "  --threads N             cap llvmpipe, TBB and Embree at N threads (default: no cap)\n"
           "  --set PROGRAM.NAME=V    a declared parameter within its range (PROGRAM.ROW.x=64\n"
           "                          for patterns)\n"
           "  --variants FILE         render once per line of FILE (\"TAG PROGRAM.NAME=V ...\",\n"
           "                          # comments), in one process; every output file gets\n"
           "                          .TAG before its extension\n"
           "  --out DIR               final image of each pipeline as DIR/<pipeline>.png\n"
           "  --save TEXTURE=PATH     a registered texture as PNG, PFM or EXR (by extension)\n"
           "  --timings BASE          per-pass timings as BASE.json and BASE.csv\n"
           "  --reference             ray-trace \"referenceAO\" for each pipeline that names its\n"
           "                          G-buffer (a reference element), after its frames\n"
           "  --rays N                rays per pixel of the reference (default: the element's)\n"
           "  --reference-error E     add rays in rounds until the reference's RMS standard\n"
           "                          error over the geometry is at most E (implies --reference;\n"
           "                          --rays is then the most rays per pixel, default 65536)\n"
           "  --metrics TEXTURE       RMSE, PSNR, SSIM and FLIP of TEXTURE's first channel\n"
           "                          against the reference over geometry pixels, each with the\n"
           "                          reference's noise floor (implies --reference)\n"
           "  --metrics-temporal TEXTURE  flicker of TEXTURE's first channel: after the other\n"
           "                          figures, 17 frames with the camera turned 0.5 degrees\n"
           "                          about the y axis before each; per frame the mean |this\n"
           "                          frame - last frame reprojected by gbufferMotion| over\n"
           "                          geometry pixels seen in both\n"
           "  --info FILE             what a mesh file holds (vertices, triangles, sub-meshes,\n"
           "                          materials, textures, bounding boxes, import messages) as\n"
           "                          JSON on standard output, without rendering (repeatable)\n"
           "  --list                  the data folder's pipelines, textures and programs as JSON\n"
           "                          on standard output, without rendering\n"
           "  --verbose               the data-folder listing and the importer's notices too\n"
           "  --version               the version\n"
           "  -h, --help              this help\n"
           "Exit status: 0 success, 1 something asked for failed, 2 bad usage.\n";
}

// The first argument has to be the program's name, since Qt's parser skips it. A true return with
// help or version set leaves the other fields at their defaults and unchecked, so callers must
// look at those two first.
bool parseHeadlessOptions(const QStringList& arguments, HeadlessOptions& options, std::string& error)
{
    QCommandLineParser parser;
    // Makes "-size 640x480" mean the same as "--size 640x480"; by default Qt would read the single
    // dash as the short options s, i, z and e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionName& option : optionNames)
        parser.addOption(option.takesValue ? QCommandLineOption(option.name, QString(), "value")
                                           : QCommandLineOption(option.name));
    // Registered apart from the table because it alone has a short form.
    parser.addOption(QCommandLineOption(QStringList{"h", "help"}));
    // parse() hands errors back, where process() would print them and end the program.
    if (!parser.parse(arguments)) {
        error = parser.errorText().toLatin1().toStdString();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "unknown argument " + parser.positionalArguments().first().toLatin1().toStdString();
        return false;
    }
    // Starts from the defaults, so nothing survives from an earlier use of the same record.
    options = HeadlessOptions();
    options.help = parser.isSet("help");
    options.version = parser.isSet("version");
    // Returns before any value is checked, so "--help --frames x" still shows the help. An unknown
    // option fails even then, as parse() has already refused it.
    if (options.help || options.version)
        return true;
    options.list = parser.isSet("list");
    options.verbose = parser.isSet("verbose");
    options.fit = parser.isSet("fit");
    // An option that was not given yields an empty string, which the later checks read as absent;
    // of several, value() returns the last.
    options.dataFolder = parser.value("data").toLatin1().toStdString();
    options.scene = parser.value("scene").toLatin1().toStdString();
    options.mesh = parser.value("mesh").toLatin1().toStdString();
    options.pipelines = valuesOf(parser, "pipeline");
    options.camera = parser.value("camera").toLatin1().toStdString();
    options.variantsFile = parser.value("variants").toLatin1().toStdString();
    options.outFolder = parser.value("out").toLatin1().toStdString();
    options.timings = parser.value("timings").toLatin1().toStdString();
    options.metrics = valuesOf(parser, "metrics");
    options.metricsTemporal = valuesOf(parser, "metrics-temporal");
    options.info = valuesOf(parser, "info");
    // Pairs each option with the field it fills. parseCount writes straight through the pointer,
    // and fields of absent options keep their defaults.
    const std::pair<const char*, int*> counts[] = {
        {"orbit", &options.orbit},   {"frames", &options.frames},   {"rays", &options.rays},
        {"rounds", &options.rounds}, {"threads", &options.threads}, {"still-frames", &options.stillFrames}};
    for (const auto& count : counts) {
        if (!parser.isSet(count.first))
            continue;
        const std::string value = parser.value(count.first).toLatin1().toStdString();
        if (!parseCount(value, *count.second)) {
            error = std::string("--") + count.first + " " + value + ": not a count from 1";
            return false;
        }
    }
    // Kept out of the table above because no warm-up at all is a valid choice.
    if (parser.isSet("warmup")) {
        const std::string value = parser.value("warmup").toLatin1().toStdString();
        if (value == "0") {
            options.warmup = 0;
        } else if (!parseCount(value, options.warmup)) {
            error = "--warmup " + value + ": not a count from 0";
            return false;
        }
    }
    if (parser.isSet("reference-error")) {
        const std::string value = parser.value("reference-error").toLatin1().toStdString();
        double e = 0.0;
        // Both ends are excluded, so 0.01 passes while 0 and 1 are refused.
        if (value.find_first_not_of("0123456789+-.eE") != std::string::npos ||
            Platform::parseDouble(value.c_str(), e) != static_cast<int>(value.size()) || !(e > 0.0) || !(e < 1.0)) {
            error = "--reference-error " + value + ": not an error between 0 and 1";
            return false;
        }
        options.referenceError = e;
    }
    // Has to follow the reading of metrics and referenceError, either of which switches the
    // reference on without --reference. --metrics-temporal does not.
    options.reference = parser.isSet("reference") || !options.metrics.empty() || options.referenceError > 0.0;
    if (parser.isSet("size")) {
        const std::string value = parser.value("size").toLatin1().toStdString();
        std::pair<std::string, std::string> size;
        // "800x600" splits into 800 and 600. parseCount alone would let sides of up to 1000000
        // through, hence the separate limit of 16384.
        if (!splitPair(value, 'x', size) || !parseCount(size.first, options.width) ||
            !parseCount(size.second, options.height) || options.width > 16384 || options.height > 16384) {
            error = "--size " + value + ": not WIDTHxHEIGHT (1 to 16384 each)";
            return false;
        }
    }
    // Both options may be repeated. The second letter tells them apart further down: 'e' in "set",
    // 'a' in "save".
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
    // These checks come after the fields are filled, because checkCombination reads scene, mesh,
    // info, list and pipelines from the record.
    if (!parseCamera(parser, options, error) || !checkCombination(parser, options, error))
        return false;
    // The file is opened last, once the command line itself has passed. isSet is asked rather than
    // whether the path is empty, so an empty path given on purpose is reported as unreadable
    // instead of being ignored.
    return !parser.isSet("variants") || readVariantsFile(options.variantsFile, options.variants, error);
}

} // namespace Kavren
