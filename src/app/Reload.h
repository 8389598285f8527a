#pragma once

namespace Kavren {

class StartupLoader;

// F5: reloads the data folder, then brings what is shown in line with what
// renders. Every dock shown in a window is replaced in its place by the dock
// built for the reloaded program, and every graph window redraws its input
// wires to the textures the programs now read. With keepTunedValues, each
// program first gets back the values, sample patterns and input textures it
// had, for every parameter and input whose declaration in the file did not
// change; a changed declaration wins.
bool reloadDataFolder(StartupLoader& loader, bool keepTunedValues);

} // namespace Kavren
