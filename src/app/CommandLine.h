#pragma once

#include <string>

namespace Kavren {

// What the command line asks of the workbench. Qt's own options (-platform,
// -display, -style …) are left in place for the application object.
struct CommandLine {
    enum Action { Run, Help, Version, BadUsage };
    Action action = Run;
    std::string dataFolder; // empty: ./data/
    // --user-data: a per-user copy of the installed data folder, made on
    // first start (the desktop entry starts the workbench so).
    bool userData = false;
    std::string error; // for BadUsage
};

CommandLine parseCommandLine(int argc, char* argv[]);
std::string usageText(const char* program);

// True when Qt can reach a display: a platform was named (option or
// QT_QPA_PLATFORM), or DISPLAY or WAYLAND_DISPLAY names one that exists.
bool displayAvailable(int argc, char* argv[]);

} // namespace Kavren
