#pragma once

// What kavren-render writes besides images: the timings as JSON and CSV
// (error figures in a CSV of their own) and --info's JSON (--list's is
// render/DataFolderListing.h). JSON through
// QJsonDocument, CSV rows through one RFC 4180 field writer.

#include "render/ImageMetrics.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kavren {

// --metrics-temporal: the slow orbit its figures are measured under.
constexpr double flickerStepDegrees = 0.5;
constexpr int flickerFrames = 17;

struct HeadlessOptions;
struct MeshInfo;

// A --metrics texture against the reference, and what a perfect technique
// would get from the reference's own noise alone (the reference against
// itself plus noise of its size: half the difference of its two
// independent halves), the floor no technique can go below.
struct MetricFigures {
    std::string texture;
    ImageMetrics value;
    ImageMetrics floor;
};

// One traced reference: its rays per pixel, RMS standard error over the
// geometry, radius, and what the figures should be read with (a radius
// that differs from the technique's).
struct ReferenceFigures {
    int rays = 0;
    double rmsError = 0.0;
    double radius = 0.0;
    double seconds = 0.0;
    std::vector<std::string> notes;
};

struct PipelineTimings {
    std::map<std::string, std::vector<double>> passes; // milliseconds per timed frame
    std::vector<std::string> order;
    std::vector<double> frames;
    // The frame median of each round (orbit views in turn), in order: the
    // pairs of the paired ratios between pipelines.
    std::vector<double> roundMedians;
    // Per --metrics texture (orbit views in turn): error against the reference.
    std::vector<MetricFigures> metrics;
    std::vector<ReferenceFigures> references;
    double referenceSeconds = 0.0;
    // Per --metrics-temporal texture: the mean absolute difference of each
    // orbit frame from the previous one reprojected (frames 2 on).
    std::vector<std::pair<std::string, std::vector<double>>> flicker;
};

// The machine a run's figures were measured on.
struct MachineRecord {
    std::string version;
    std::string renderer;
    std::string glVersion;
    std::string cpu;
    int cores = 0;
    // The cap given (--threads), else every hardware thread.
    int threads = 0;
    bool capped = false;
    // llvmpipe's rasteriser threads as counted in the process.
    int driverThreads = 0;
    std::array<double, 3> loadAtStart{};
    std::array<double, 3> loadAtEnd{};
    std::string date;
};

// One CSV field: quoted when it holds a comma, a quote or a line break,
// quotes doubled.
std::string csvField(const std::string& text);
std::string csvRow(const std::vector<std::string>& fields);

// roundOrders: the pipelines in the order each round ran them.
// base.json, base.csv, with metrics base-metrics.csv and with temporal
// metrics base-temporal.csv; false with a message on standard error naming
// the file that could not be written.
bool writeTimings(const std::string& jsonPath, const std::string& csvPath, const std::string& metricsPath,
                  const std::string& temporalPath, const HeadlessOptions& options,
                  const std::vector<std::string>& pipelines, const std::map<std::string, PipelineTimings>& timings,
                  const MachineRecord& machine, const std::vector<std::vector<std::string>>& roundOrders);
// The files' descriptions as one JSON array.
std::string meshInfoJson(const std::vector<MeshInfo>& infos);

} // namespace Kavren
