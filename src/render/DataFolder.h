#pragma once

#include <string>
#include <vector>

namespace Kavren {

// The data folder (./data/ unless the command line names another) into the
// registries, without any widget: the viewer and the command-line renderer
// load it alike.

// Lists the folder on standard output; returns its description files.
bool listDataFolder(std::vector<std::string>& descriptionFiles);
// Three phases over the files: textures, then GPU programs, then pipelines.
void loadDescriptionFiles(const std::vector<std::string>& paths);
// Lists and loads; false when the folder cannot be opened.
bool loadDataFolder();
// Says once when the registered programs' shaders ask for a newer GLSL than
// the driver offers.
void reportShadingLanguageNeed();

} // namespace Kavren
