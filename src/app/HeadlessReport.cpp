/*
 * Turns measured figures into report text: one JSON document and up to three CSV tables for a
 * timing run, and a JSON array for mesh descriptions. writeTimings walks the pipelines once,
 * growing the JSON tree and the CSV strings side by side in memory, and touches the disk only at
 * the end through writeFile. Both formats take their statistics from summarise, so they differ
 * only in how numbers are printed. Small helpers convert strings, number lists and records to
 * JSON, while csvRow and csvField do the quoting for the tables. meshInfoJson shares the string
 * helpers but returns its text instead of writing it.
 */
#include "app/HeadlessReport.h"

#include "app/HeadlessOptions.h"
#include "platform/Files.h"
#include "render/Statistics.h"
#include "scene/MeshInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

namespace Kavren {

namespace {

// QString::fromStdString decodes the bytes as UTF-8, so names outside ASCII reach the JSON as
// characters, not as single bytes.
QString text(const std::string& bytes) { return QString::fromStdString(bytes); }

// Fixed notation with six decimals for CSV cells: 1.5 gives "1.500000" and 0.0000004 gives
// "0.000000". The classic locale keeps the decimal point a '.' and leaves out digit grouping,
// whatever the global locale is.
std::string number(double v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << std::fixed << v;
    return out.str();
}

// Keeps the order of the values. Qt writes a double that is not finite as null in JSON.
QJsonArray numbersJson(const std::vector<double>& values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

// Median, MAD, the median's 95 % interval, min and max, with the unit's
// suffix ("_ms" for times, "" for ratios), and every value.
QJsonObject summaryJson(const std::vector<double>& values, const QString& unit, const char* valuesKey)
{
    const Summary s = summarise(values);
    // The unit becomes part of the key, so "_ms" gives "median_ms" and "" gives plain "median";
    // "count" never carries it. QJsonObject sorts its keys, so the order written here is not the
    // order in the file.
    return QJsonObject{{"median" + unit, s.median},
                       {"mad" + unit, s.mad},
                       {"ci95_low" + unit, s.ci95Low},
                       {"ci95_high" + unit, s.ci95High},
                       {"min" + unit, s.min},
                       {"max" + unit, s.max},
                       {"count", static_cast<double>(s.count)},
                       {valuesKey, numbersJson(values)}};
}

// Used for both the measured value and its floor, so the pixel count is left out here and added by
// writeTimings for the value alone.
QJsonObject metricsJson(const ImageMetrics& m)
{
    return QJsonObject{{"rmse", m.rmse}, {"psnr", m.psnr}, {"ssim", m.ssim}, {"flip", m.flip}};
}

QJsonArray loadJson(const std::array<double, 3>& load) { return QJsonArray{load[0], load[1], load[2]}; }

QJsonObject machineJson(const MachineRecord& m)
{
    return QJsonObject{{"version", text(m.version)},
                       {"driver", QJsonObject{{"renderer", text(m.renderer)}, {"version", text(m.glVersion)}}},
                       {"cpu", text(m.cpu)},
                       {"cores", m.cores},
                       {"threads", m.threads},
                       {"threads_capped", m.capped},
                       {"driver_threads", m.driverThreads},
                       {"load_average_start", loadJson(m.loadAtStart)},
                       {"load_average_end", loadJson(m.loadAtEnd)},
                       {"date", text(m.date)}};
}

// A failure is reported on stderr and returned, not thrown, so the caller can go on to its other
// files.
bool writeFile(const std::string& path, const QByteArray& bytes)
{
    std::string error;
    if (!Platform::saveFileAtomically(path, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                      &error)) {
        std::cerr << "kavren-render: cannot write " << path << " (" << error << ")" << std::endl;
        return false;
    }
    return true;
}

QJsonObject optionsJson(const HeadlessOptions& options)
{
    // Values stay strings, as given on the command line. Inserting an existing key replaces its
    // value, so when a name is set twice only the last value is recorded.
    QJsonObject sets;
    for (const auto& set : options.sets)
        sets.insert(text(set.first), text(set.second));
    // The data folder is asked of Platform because options.dataFolder may be empty, which stands
    // for a default.
    return QJsonObject{{"data", text(Platform::dataFolder())},
                       {"scene", text(options.scene)},
                       {"mesh", text(options.mesh)},
                       {"camera", text(options.camera)},
                       {"orbit", options.orbit},
                       {"width", options.width},
                       {"height", options.height},
                       {"frames", options.frames},
                       {"rounds", options.rounds},
                       {"warmup", options.warmup},
                       {"threads", options.threads},
                       {"reference_error", options.referenceError},
                       {"still_frames", options.stillFrames},
                       {"reference", options.reference},
                       {"rays", options.rays},
                       {"set", sets}};
}

} // namespace

// A field without comma, quote or line break passes unchanged, the empty one included. Otherwise
// it is wrapped in quotes and each inner quote doubled: say "hi", now becomes "say ""hi"", now".
std::string csvField(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csvRow(const std::vector<std::string>& fields)
{
    std::string row;
    // The comma goes before each field but the first, so no row ends in a separator.
    for (std::size_t i = 0; i < fields.size(); ++i)
        row += (i ? "," : "") + csvField(fields[i]);
    // Line feeds end rows, as the sweeps and the shell read them; every CSV
    // reader takes them.
    return row + "\n";
}

// Reports the pipelines in the order of the list given, not in the map's sorted order. Returns
// true only if each file it tried to write was written.
bool writeTimings(const std::string& jsonPath, const std::string& csvPath, const std::string& metricsPath,
                  const std::string& temporalPath, const HeadlessOptions& options,
                  const std::vector<std::string>& pipelines, const std::map<std::string, PipelineTimings>& timings,
                  const MachineRecord& machine, const std::vector<std::vector<std::string>>& roundOrders)
{
    // The header rows fix the column order; the csvRow calls further down must list their values
    // in the same order, since nothing checks that they match.
    std::string csv =
        csvRow({"pipeline", "pass", "median_ms", "min_ms", "max_ms", "mad_ms", "ci95_low_ms", "ci95_high_ms"});
    std::string metricsCsv =
        csvRow({"pipeline", "texture", "rmse", "psnr", "ssim", "pixels", "flip", "floor_rmse", "floor_psnr",
                "floor_ssim", "floor_flip", "reference_rays", "reference_rms_error", "reference_radius"});
    std::string temporalCsv = csvRow(
        {"pipeline", "texture", "step_degrees", "frames", "median", "min", "max", "mad", "ci95_low", "ci95_high"});
    auto csvSummary = [&](const std::string& pipeline, const std::string& pass, const std::vector<double>& values) {
        const Summary s = summarise(values);
        csv += csvRow({pipeline, pass, number(s.median), number(s.min), number(s.max), number(s.mad), number(s.ci95Low),
                       number(s.ci95High)});
    };
    // PSNR has no finite value for identical images, so the CSV says "inf" there, while the JSON
    // gets null.
    auto psnrText = [](double v) { return std::isfinite(v) ? number(v) : std::string("inf"); };
    // Stands in for a pipeline without timings. It must outlive the calls to timingOf, which
    // returns a reference to it; a local inside the lambda would dangle.
    const PipelineTimings empty;
    auto timingOf = [&](const std::string& name) -> const PipelineTimings& {
        const auto found = timings.find(name);
        return found == timings.end() ? empty : found->second;
    };
    QJsonArray pipelineList;
    for (const std::string& name : pipelines) {
        const PipelineTimings& t = timingOf(name);
        QJsonArray passes;
        // t.order gives the sequence of the passes. Each name in it must be a key of t.passes, or
        // at() throws std::out_of_range.
        for (const std::string& pass : t.order) {
            QJsonObject entry = summaryJson(t.passes.at(pass), "_ms", "frames_ms");
            entry.insert("name", text(pass));
            passes.append(entry);
            csvSummary(name, pass, t.passes.at(pass));
        }
        // The whole frame gets its own row after the passes, taken from t.frames and not from
        // adding up the rows above.
        csvSummary(name, "frame", t.frames);
        QJsonObject frame = summaryJson(t.frames, "_ms", "frames_ms");
        frame.insert("rounds_ms", numbersJson(t.roundMedians));
        QJsonArray metrics;
        for (std::size_t i = 0; i < t.metrics.size(); ++i) {
            const MetricFigures& m = t.metrics[i];
            // Orbit views in turn: each view's metrics follow its reference.
            const std::size_t perView = std::max<std::size_t>(1, options.metrics.size());
            // With two metric textures, metrics 0 and 1 take reference 0, metrics 2 and 3 take
            // reference 1, and so on. The lower bound of 1 on perView avoids a division by zero,
            // and a view without a reference gets default figures.
            const ReferenceFigures reference =
                i / perView < t.references.size() ? t.references[i / perView] : ReferenceFigures();
            QJsonObject entry = metricsJson(m.value);
            entry.insert("texture", text(m.texture));
            entry.insert("against", "referenceAO");
            entry.insert("pixels", static_cast<double>(m.value.pixels));
            entry.insert("floor", metricsJson(m.floor));
            metrics.append(entry);
            metricsCsv +=
                csvRow({name, m.texture, number(m.value.rmse), psnrText(m.value.psnr), number(m.value.ssim),
                        std::to_string(m.value.pixels), number(m.value.flip), number(m.floor.rmse),
                        psnrText(m.floor.psnr), number(m.floor.ssim), number(m.floor.flip),
                        std::to_string(reference.rays), number(reference.rmsError), number(reference.radius)});
        }
        QJsonObject entry{{"name", text(name)}, {"passes", passes}, {"frame", frame}, {"metrics", metrics}};
        // Without flicker figures the "temporal" key is absent altogether, not an empty array.
        if (!t.flicker.empty()) {
            QJsonArray temporal;
            for (const auto& f : t.flicker) {
                // The empty unit leaves the keys without a suffix; "frames" holds the single
                // values behind the summary.
                QJsonObject figure = summaryJson(f.second, "", "frames");
                figure.insert("texture", text(f.first));
                figure.insert("step_degrees", flickerStepDegrees);
                temporal.append(figure);
                const Summary sf = summarise(f.second);
                temporalCsv +=
                    csvRow({name, f.first, number(flickerStepDegrees), std::to_string(sf.count), number(sf.median),
                            number(sf.min), number(sf.max), number(sf.mad), number(sf.ci95Low), number(sf.ci95High)});
            }
            entry.insert("temporal", temporal);
        }
        if (options.reference) {
            entry.insert("reference_seconds", t.referenceSeconds);
            QJsonArray references;
            for (const ReferenceFigures& r : t.references) {
                QJsonArray notes;
                for (const std::string& note : r.notes)
                    notes.append(text(note));
                references.append(QJsonObject{{"rays", r.rays},
                                              {"rms_error", r.rmsError},
                                              {"radius", r.radius},
                                              {"seconds", r.seconds},
                                              {"notes", notes}});
            }
            entry.insert("references", references);
        }
        // append stores a copy, so the optional "temporal" and "references" keys have to be in
        // entry before this point.
        pipelineList.append(entry);
    }
    // Each pair's ratio of frame medians, round by round: stable where the
    // figures of single runs drift with the machine's load.
    QJsonArray ratios;
    // Starting j after i takes each pair once: for A, B and C the pairs are A-B, A-C and B-C. A
    // single pipeline leaves the array empty.
    for (std::size_t i = 0; i < pipelines.size(); ++i)
        for (std::size_t j = i + 1; j < pipelines.size(); ++j) {
            QJsonObject ratio = summaryJson(
                ratiosOf(timingOf(pipelines[i]).roundMedians, timingOf(pipelines[j]).roundMedians), "", "rounds");
            ratio.insert("a", text(pipelines[i]));
            ratio.insert("b", text(pipelines[j]));
            ratios.append(ratio);
        }
    // The driver's record appears twice, at the top level and again inside "machine".
    const QJsonObject report{{"driver", machineJson(machine)["driver"]},
                             {"machine", machineJson(machine)},
                             {"options", optionsJson(options)},
                             {"pipelines", pipelineList},
                             {"rounds",
                              [&] {
                                  // One inner array per round, holding the pipeline names in the
                                  // order given for that round.
                                  QJsonArray rounds;
                                  for (const auto& order : roundOrders) {
                                      QJsonArray names;
                                      for (const std::string& name : order)
                                          names.append(text(name));
                                      rounds.append(names);
                                  }
                                  return rounds;
                              }()},
                             {"ratios", ratios}};
    bool written = writeFile(jsonPath, QJsonDocument(report).toJson(QJsonDocument::Indented));
    // The call stands before "&& written" so that it runs even when an earlier write failed; the
    // other way round, short-circuiting would skip the remaining files.
    written = writeFile(csvPath, QByteArray::fromStdString(csv)) && written;
    // The metrics and temporal tables are written only if their options were given; otherwise
    // those two paths are left untouched.
    if (!options.metrics.empty())
        written = writeFile(metricsPath, QByteArray::fromStdString(metricsCsv)) && written;
    if (!options.metricsTemporal.empty())
        written = writeFile(temporalPath, QByteArray::fromStdString(temporalCsv)) && written;
    return written;
}

namespace {

QJsonArray pointJson(const Vec3f& p) { return QJsonArray{p.x, p.y, p.z}; }

QJsonArray textsJson(const std::vector<std::string>& texts)
{
    QJsonArray array;
    for (const std::string& t : texts)
        array.append(text(t));
    return array;
}

} // namespace

// Returns one array element per file in the order given, as indented UTF-8 text; no infos give an
// empty array.
std::string meshInfoJson(const std::vector<MeshInfo>& infos)
{
    QJsonArray files;
    for (const MeshInfo& info : infos) {
        // An array of objects rather than one object keyed by name, so sub-meshes that share a
        // name all stay, in their order.
        QJsonArray subMeshes;
        for (const auto& sub : info.subMeshes)
            subMeshes.append(QJsonObject{{"name", text(sub.first)}, {"triangles", static_cast<double>(sub.second)}});
        // The counts are cast to double, the number type JSON values hold here, which is exact for
        // whole numbers up to 2^53.
        files.append(QJsonObject{
            {"path", text(info.path)},
            {"vertices", static_cast<double>(info.vertices)},
            {"triangles", static_cast<double>(info.triangles)},
            {"sub_meshes", subMeshes},
            {"materials", textsJson(info.materials)},
            {"textures", textsJson(info.textures)},
            {"bounding_box", QJsonObject{{"min", pointJson(info.low)}, {"max", pointJson(info.high)}}},
            {"file_bounding_box", QJsonObject{{"min", pointJson(info.fileLow)}, {"max", pointJson(info.fileHigh)}}},
            {"messages", textsJson(info.messages)}});
    }
    return QJsonDocument(files).toJson(QJsonDocument::Indented).toStdString();
}

} // namespace Kavren
