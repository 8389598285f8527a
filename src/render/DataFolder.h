#pragma once

#include "platform/Files.h"

#include <map>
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
// The description files of the latest load, each as it was before it was
// read and with the programs it declared: saving values tells from it when
// a file was deleted or changed on disk since.
struct LoadedDescription {
    Platform::FileStamp stamp;
    std::vector<std::string> programs;
};
const std::map<std::string, LoadedDescription>& loadedDescriptions();
// The workbench wrote the file itself: its new state is the loaded one.
void noteDescriptionWritten(const std::string& path);

// Says once when the registered programs' shaders ask for a newer GLSL than
// the driver offers.
void reportShadingLanguageNeed();

} // namespace Kavren
