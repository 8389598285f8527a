#pragma once

// kavren-render's command line, parsed into a plain struct (no process, no
// GL): what the run does is decided by these values alone.

#include <string>
#include <utility>
#include <vector>

class QStringList;

namespace Kavren {

// One line of a --variants file: the values it sets on top of the command
// line's --set ones, and the tag its outputs are named with.
struct HeadlessVariant {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> sets;
};

struct HeadlessOptions {
    std::string dataFolder;             // empty: ./data, else the installed one
    std::string scene;                  // --scene FILE
    std::string mesh;                   // --mesh FILE
    std::vector<std::string> pipelines; // --pipeline NAME ("all": every one)
    std::string camera;                 // --camera FILE (camera file format)
    int cameraFromFile = -1;            // --camera-from-file N (from 0; -1: none)
    int orbit = 0;                      // --orbit N
    int width = 1024, height = 768;     // --size WxH
    int frames = 1;                     // --frames N timed frames per pipeline and round
    int rounds = 1;                     // --rounds R: the pipelines' frames in R interleaved rounds
    int warmup = 1;                     // --warmup W untimed frames per pipeline first
    int stillFrames = 0; // --still-frames N: images read from the N-th frame after history cleared (0: one more frame)
    int threads = 0;     // --threads N: llvmpipe, TBB and Embree capped (0: no cap)
    std::vector<std::pair<std::string, std::string>> sets;  // --set PROGRAM.UNIFORM=VALUE
    std::string variantsFile;                               // --variants FILE
    std::vector<HeadlessVariant> variants;                  // its lines, in order (empty: one plain run)
    std::string outFolder;                                  // --out DIR
    std::vector<std::pair<std::string, std::string>> saves; // --save TEXTURE=PATH
    std::string timings;                                    // --timings FILE (JSON, CSV beside it)
    bool reference = false;                                 // --reference: ray-traced "referenceAO" per pipeline
    int rays = 0;                                           // --rays N instead of the reference element's count
    double referenceError = 0.0;              // --reference-error E: rays in rounds until the RMS error <= E
    std::vector<std::string> metrics;         // --metrics TEXTURE: its error against "referenceAO"
    std::vector<std::string> metricsTemporal; // --metrics-temporal TEXTURE: its change from frame to frame
    std::vector<std::string> info;            // --info FILE: what a mesh file holds, as JSON, no rendering
    // The camera from the command line, after --camera when both are given.
    bool lookFrom = false, lookAt = false; // --look-from X,Y,Z, --look-at X,Y,Z
    double from[3] = {0.0, 0.0, 0.0};
    double at[3] = {0.0, 0.0, 0.0};
    double fieldOfView = 0.0; // --fov RADIANS (0: the camera's own)
    bool fit = false;         // --fit: frame the whole scene
    int animationFrame = -1;  // --animation-frame N (-1: as the viewer starts)
    bool list = false;        // --list: the data folder as JSON, no rendering
    bool verbose = false;     // --verbose: listing and importer notices on stdout
    bool help = false;        // -h, --help
    bool version = false;     // --version
};

enum HeadlessStatus { HeadlessOk = 0, HeadlessFailed = 1, HeadlessBadUsage = 2 };

// arguments as main gets them, the program's name first, one character a
// byte (QString::fromLatin1): paths and names keep their bytes whatever the
// locale. On bad usage returns false with the reason in error.
bool parseHeadlessOptions(const QStringList& arguments, HeadlessOptions& options, std::string& error);
std::string headlessUsage(const std::string& program);
// A --variants file: "TAG PROGRAM.NAME=VALUE ...", one variant a line, '#'
// to the line's end a comment, blank lines skipped. Tags are letters,
// digits, '_' and '-' (not first), each once. False with the file and line
// in error; the values themselves are checked against the data folder later.
bool readVariantsFile(const std::string& path, std::vector<HeadlessVariant>& variants, std::string& error);

} // namespace Kavren
