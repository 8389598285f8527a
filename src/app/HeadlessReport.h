#pragma once

// What kavren-render writes besides images: the timings as JSON and CSV
// (error figures in a CSV of their own) and --info's JSON (--list's is
// render/DataFolderListing.h). JSON through
// QJsonDocument, CSV rows through one RFC 4180 field writer.

#include "render/ImageMetrics.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Kavren {

struct HeadlessOptions;
struct MeshInfo;

struct PipelineTimings {
    std::map<std::string, std::vector<double>> passes; // milliseconds per timed frame
    std::vector<std::string> order;
    std::vector<double> frames;
    // Per --metrics texture (orbit views in turn): error against the reference.
    std::vector<std::pair<std::string, ImageMetrics>> metrics;
    double referenceSeconds = 0.0;
};

// One CSV field: quoted when it holds a comma, a quote or a line break,
// quotes doubled.
std::string csvField(const std::string& text);
std::string csvRow(const std::vector<std::string>& fields);

// base.json, base.csv and, with metrics, base-metrics.csv; false with a
// message on standard error naming the file that could not be written.
bool writeTimings(const std::string& jsonPath, const std::string& csvPath, const std::string& metricsPath,
                  const HeadlessOptions& options, const std::vector<std::string>& pipelines,
                  const std::map<std::string, PipelineTimings>& timings);
// The files' descriptions as one JSON array.
std::string meshInfoJson(const std::vector<MeshInfo>& infos);

} // namespace Kavren
