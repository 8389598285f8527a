#pragma once

#include <string>
#include <vector>

namespace Kavren {

// Splash, driver report and loading of every description file of the data
// folder (./data/ unless the command line names another).
class StartupLoader {
public:
    StartupLoader();

    // Lists ./data/ and loads its description files in three phases:
    // textures, then GPU programs, then pipelines. False when the folder
    // cannot be opened.
    bool loadDataFolder();
    // Empties the pipeline, GPU program and texture registries.
    void tearDown();

    static void showSplash();
    static void reportCapabilities();
    // Lists the folder on standard output; returns the description files.
    static bool listDataFolder(std::vector<std::string>& descriptionFiles);
    static void loadDescriptionFiles(const std::vector<std::string>& paths);
};

} // namespace Kavren
