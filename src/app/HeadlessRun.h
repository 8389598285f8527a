#pragma once

// kavren-render: the data folder, a scene and a camera rendered through
// pipelines without a window, for batch runs, sweeps and CI.

#include <string>
#include <utility>
#include <vector>

namespace Kavren {

struct HeadlessOptions {
    std::string dataFolder;                // empty: ./data, else the installed one
    std::string scene;                     // --scene FILE
    std::string mesh;                      // --mesh FILE
    std::vector<std::string> pipelines;    // --pipeline NAME ("all": every one)
    std::string camera;                    // --camera FILE (camera file format)
    int orbit = 0;                         // --orbit N
    int width = 1024, height = 768;        // --size WxH
    int frames = 1;                        // --frames N, timed after one warm-up frame
    std::vector<std::pair<std::string, std::string>> sets;  // --set PROGRAM.UNIFORM=VALUE
    std::string outFolder;                 // --out DIR
    std::vector<std::pair<std::string, std::string>> saves; // --save TEXTURE=PATH
    std::string timings;                   // --timings FILE (JSON, CSV beside it)
    bool reference = false;                // --reference: ray-traced "referenceAO" per pipeline
    int rays = 0;                          // --rays N instead of the reference element's count
    std::vector<std::string> metrics;      // --metrics TEXTURE: its error against "referenceAO"
    std::vector<std::string> info;         // --info FILE: what a mesh file holds, as JSON, no rendering
};

enum HeadlessStatus { HeadlessOk = 0, HeadlessFailed = 1, HeadlessBadUsage = 2 };

// Parses argv; on bad usage returns false with the reason in error.
bool parseHeadlessOptions(int argc, char* argv[], HeadlessOptions& options, std::string& error, bool& help);
std::string headlessUsage(const char* program);
// Everything the options ask for; the exit status.
int runHeadless(const HeadlessOptions& options);

} // namespace Kavren
