/*
 * Reads the workbench's arguments into a CommandLine record, supplies the help text, and judges
 * from arguments, environment and file system whether a display can be reached. parseCommandLine
 * walks the arguments once, taking the workbench's own options and checking the rest against Qt's
 * names without removing them. displayAvailable walks the same arguments by itself and needs no
 * earlier parse.
 */
#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace Kavren {

namespace {

// Qt's options that take a value, and those that do not; both accepted with
// one or two leading dashes, as Qt accepts them.
const char* const qtValueOptions[] = {"platform",
                                      "platformpluginpath",
                                      "platformtheme",
                                      "plugin",
                                      "qmljsdebugger",
                                      "qwindowgeometry",
                                      "qwindowicon",
                                      "qwindowtitle",
                                      "session",
                                      "display",
                                      "geometry",
                                      "name",
                                      "title",
                                      "style",
                                      "stylesheet",
                                      "dialogs",
                                      "fn",
                                      "font",
                                      "bg",
                                      "background",
                                      "fg",
                                      "foreground",
                                      "btn",
                                      "button",
                                      "im",
                                      "inputstyle",
                                      "visual",
                                      "ncols",
                                      "cmap",
                                      "graphicssystem"};
const char* const qtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// The result points into arg, past one or two dashes, so it lives as long as arg does: "-style"
// and "--style" both give "style". Null means there is no leading dash; a lone "-" gives an empty
// name, which matches no option.
const char* optionName(const char* arg)
{
    if (arg[0] != '-')
        return nullptr;
    return arg[1] == '-' ? arg + 2 : arg + 1;
}

// takesValue is written only on a match, so it means nothing after a false return.
bool isQtOption(const char* name, bool& takesValue)
{
    for (const char* option : qtValueOptions)
        if (std::strcmp(name, option) == 0)
            return takesValue = true;
    for (const char* option : qtFlagOptions)
        if (std::strcmp(name, option) == 0) {
            takesValue = false;
            return true;
        }
    return false;
}

bool isFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder passes; a path that cannot be examined
    // counts as no folder.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

CommandLine parseCommandLine(int argc, char* argv[])
{
    CommandLine line;
    auto bad = [&](const std::string& why) {
        line.action = CommandLine::BadUsage;
        line.error = why;
        return line;
    };
    // The first argument that settles the outcome ends the walk: "--help --bogus" asks for help,
    // while "--bogus --help" is bad usage.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            line.action = CommandLine::Help;
            return line;
        }
        if (std::strcmp(arg, "--version") == 0) {
            line.action = CommandLine::Version;
            return line;
        }
        if (std::strcmp(arg, "--user-data") == 0) {
            line.userData = true;
            continue;
        }
        if (std::strncmp(arg, "--data=", 7) == 0 || std::strcmp(arg, "--data") == 0) {
            std::string folder;
            // Index 6 is in bounds for both spellings: it holds '=' in "--data=DIR" and the
            // terminator in "--data", whose folder is the next argument. An empty folder after '='
            // fails the folder test below.
            if (arg[6] == '=')
                folder = arg + 7;
            else if (i + 1 < argc)
                folder = argv[++i];
            else
                return bad("--data needs a folder");
            if (!isFolder(folder))
                return bad("--data " + folder + ": no such folder");
            line.dataFolder = folder;
            continue;
        }
        const char* name = optionName(arg);
        if (!name)
            return bad(std::string("unexpected argument ") + arg);
        bool takesValue = false;
        const char* equals = std::strchr(name, '=');
        // For "-style=fusion" the name is looked up as "style", with the value cut off.
        const std::string bare = equals ? std::string(name, equals) : std::string(name);
        if (!isQtOption(bare.c_str(), takesValue))
            return bad(std::string("unknown option ") + arg);
        // Steps over the value so that the "xcb" of "-platform xcb" is not refused as an
        // unexpected argument; with '=' the value sits in the same argument and nothing is
        // skipped.
        if (takesValue && !equals) {
            if (i + 1 >= argc)
                return bad(std::string(arg) + " needs a value");
            ++i;
        }
    }
    return line;
}

std::string usageText(const char* program)
{
    return std::string("Usage: ") + program +
           " [--data DIR] [Qt options]\n"
           "A real-time rendering workbench for multi-pass GPU techniques.\n"
           "\n"
           "  --data DIR   read description files from DIR instead of ./data; paths in\n"
           "               description and scene files that start with data/ or ./data/\n"
           "               resolve inside DIR\n"
           "  --user-data  use a per-user copy of the installed data folder (made on the\n"
           "               first start under the user's application-data folder)\n"
           "  --version    print the version and exit\n"
           "  -h, --help   print this help and exit\n"
           "\n"
           "Qt's options such as -platform NAME, -display DISPLAY and -style NAME are\n"
           "passed on. Without a display, start it on a virtual one:\n"
           "  xvfb-run -a -s '-screen 0 1600x1200x24' " +
           program + "\n";
}

bool displayAvailable(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char* name = optionName(argv[i]);
        // The test of the ninth character keeps out "platformtheme" and "platformpluginpath",
        // which begin with the same eight letters.
        if (name && (std::strncmp(name, "platform", 8) == 0 && (name[8] == '\0' || name[8] == '=')))
            return true;
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An xcb platform still needs an X server, so it falls through to the display checks below.
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A Wayland display does not count when the environment asks for xcb.
    if (wayland && *wayland && !(platform && std::strncmp(platform, "xcb", 3) == 0))
        return true;
    std::string display;
    // Stops one short of the end so that argv[i + 1] exists. The last -display wins, and DISPLAY
    // is read only if none was found.
    for (int i = 1; i + 1 < argc; ++i) {
        const char* name = optionName(argv[i]);
        if (name && std::strcmp(name, "display") == 0)
            display = argv[i + 1];
    }
    if (display.empty()) {
        const char* variable = std::getenv("DISPLAY");
        display = variable ? variable : "";
    }
    if (display.empty())
        return false;
    // A local display ":N" is a socket of the X server; a remote one cannot
    // be checked without connecting, and Qt will say so itself.
    if (display[0] != ':')
        return true;
    // Drops the colon and any screen number: ":1.0" has its dot at index 2, so one character is
    // taken and the socket looked for is X1; ":0" has no dot and gives X0.
    const std::string number =
        display.substr(1, display.find('.') == std::string::npos ? std::string::npos : display.find('.') - 1);
    struct stat info;
    return ::stat(("/tmp/.X11-unix/X" + number).c_str(), &info) == 0;
}

} // namespace Kavren
