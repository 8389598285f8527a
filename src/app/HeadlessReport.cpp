#include <GL/glew.h>

#include "app/HeadlessReport.h"

#include "app/HeadlessOptions.h"
#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "platform/Files.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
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

QString text(const std::string& bytes) { return QString::fromStdString(bytes); }

std::string number(double v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(6);
    out << std::fixed << v;
    return out.str();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct Spread {
    double median = 0.0, low = 0.0, high = 0.0;
};

Spread spreadOf(const std::vector<double>& values)
{
    Spread s;
    s.median = median(values);
    s.low = values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
    s.high = values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    return s;
}

QJsonObject spreadJson(const Spread& s)
{
    return QJsonObject{{"median_ms", s.median}, {"min_ms", s.low}, {"max_ms", s.high}};
}

bool writeFile(const std::string& path, const QByteArray& bytes)
{
    std::string error;
    if (!Platform::saveFileAtomically(path, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), &error)) {
        std::cerr << "kavren-render: cannot write " << path << " (" << error << ")" << std::endl;
        return false;
    }
    return true;
}

QJsonObject optionsJson(const HeadlessOptions& options)
{
    QJsonObject sets;
    for (const auto& set : options.sets)
        sets.insert(text(set.first), text(set.second));
    return QJsonObject{{"data", text(Platform::dataFolder())}, {"scene", text(options.scene)},
                       {"mesh", text(options.mesh)},           {"camera", text(options.camera)},
                       {"orbit", options.orbit},               {"width", options.width},
                       {"height", options.height},             {"frames", options.frames},
                       {"reference", options.reference},       {"rays", options.rays},
                       {"set", sets}};
}

QJsonObject driverJson()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return QJsonObject{{"renderer", renderer ? renderer : ""}, {"version", version ? version : ""}};
}

} // namespace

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
    for (std::size_t i = 0; i < fields.size(); ++i)
        row += (i ? "," : "") + csvField(fields[i]);
    // Line feeds end rows, as the sweeps and the shell read them; every CSV
    // reader takes them.
    return row + "\n";
}

bool writeTimings(const std::string& jsonPath, const std::string& csvPath, const std::string& metricsPath,
                  const HeadlessOptions& options, const std::vector<std::string>& pipelines,
                  const std::map<std::string, PipelineTimings>& timings)
{
    std::string csv = csvRow({"pipeline", "pass", "median_ms", "min_ms", "max_ms"});
    std::string metricsCsv = csvRow({"pipeline", "texture", "rmse", "psnr", "ssim", "pixels"});
    QJsonArray pipelineList;
    for (const std::string& name : pipelines) {
        const auto found = timings.find(name);
        const PipelineTimings empty;
        const PipelineTimings& t = found == timings.end() ? empty : found->second;
        QJsonArray passes;
        for (const std::string& pass : t.order) {
            const Spread s = spreadOf(t.passes.at(pass));
            QJsonObject entry = spreadJson(s);
            entry.insert("name", text(pass));
            passes.append(entry);
            csv += csvRow({name, pass, number(s.median), number(s.low), number(s.high)});
        }
        const Spread frame = spreadOf(t.frames);
        csv += csvRow({name, "frame", number(frame.median), number(frame.low), number(frame.high)});
        QJsonArray metrics;
        for (const auto& m : t.metrics) {
            metrics.append(QJsonObject{{"texture", text(m.first)}, {"against", "referenceAO"},
                                       {"rmse", m.second.rmse}, {"psnr", m.second.psnr},
                                       {"ssim", m.second.ssim}, {"pixels", static_cast<double>(m.second.pixels)}});
            metricsCsv += csvRow({name, m.first, number(m.second.rmse),
                                  std::isfinite(m.second.psnr) ? number(m.second.psnr) : std::string("inf"),
                                  number(m.second.ssim), std::to_string(m.second.pixels)});
        }
        QJsonObject entry{{"name", text(name)}, {"passes", passes}, {"frame", spreadJson(frame)},
                          {"metrics", metrics}};
        if (options.reference)
            entry.insert("reference_seconds", t.referenceSeconds);
        pipelineList.append(entry);
    }
    const QJsonObject report{{"driver", driverJson()}, {"options", optionsJson(options)}, {"pipelines", pipelineList}};
    bool written = writeFile(jsonPath, QJsonDocument(report).toJson(QJsonDocument::Indented));
    written = writeFile(csvPath, QByteArray::fromStdString(csv)) && written;
    if (!options.metrics.empty())
        written = writeFile(metricsPath, QByteArray::fromStdString(metricsCsv)) && written;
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

std::string meshInfoJson(const std::vector<MeshInfo>& infos)
{
    QJsonArray files;
    for (const MeshInfo& info : infos) {
        QJsonArray subMeshes;
        for (const auto& sub : info.subMeshes)
            subMeshes.append(QJsonObject{{"name", text(sub.first)}, {"triangles", static_cast<double>(sub.second)}});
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

namespace {

QJsonArray passesJson(const Pipeline& pipeline)
{
    QJsonArray passes;
    for (const Effect* effect : pipeline.effects()) {
        if (!effect)
            continue;
        for (const BasePass* pass : effect->getPasses()) {
            if (!pass)
                continue;
            // A pass's name is its GPU program's.
            QJsonArray reads, writes;
            if (const GpuProgram* program = GpuProgramRegistry::instance().find(pass->getName())) {
                for (const auto& input : program->getInputTextures())
                    reads.append(QJsonObject{{"binding", text(input.first)}, {"texture", text(input.second)}});
                for (const std::string& output : program->getOutputs())
                    writes.append(text(output));
            }
            passes.append(QJsonObject{{"name", text(pass->getName())}, {"effect", text(effect->getName())},
                                      {"reads", reads}, {"writes", writes}});
        }
    }
    return passes;
}

QJsonObject parameterJson(const DeclaredParameter& p)
{
    static const char* const kinds[] = {"float", "bool", "int", "samplepattern"};
    double low = 0.0, high = 0.0;
    parameterRange(p, low, high);
    QJsonObject entry{{"name", text(p.name)}, {"type", kinds[p.kind]}};
    switch (p.kind) {
    case DeclaredParameter::Float:
        entry.insert("value", p.real);
        break;
    case DeclaredParameter::Bool:
        entry.insert("value", p.integer != 0);
        break;
    case DeclaredParameter::Int:
        entry.insert("value", p.integer);
        break;
    case DeclaredParameter::SamplePattern:
        entry.insert("patternsize", p.patternSize);
        entry.insert("x", p.counts[0]);
        entry.insert("y", p.counts[1]);
        entry.insert("z", p.counts[2]);
        entry.insert("w", p.counts[3]);
        entry.insert("binding", text(p.binding));
        entry.insert("count_range", QJsonArray{1, patternCountMaximum});
        entry.insert("samples_per_pixel_max", usableSamplesPerPixel(p.patternSize));
        break;
    }
    entry.insert("range", QJsonArray{low, high});
    return entry;
}

} // namespace

std::string dataFolderJson()
{
    QJsonArray pipelines, textures, programs;
    for (const auto& entry : PipelineRegistry::instance())
        if (entry.second)
            pipelines.append(QJsonObject{{"name", text(entry.first)}, {"passes", passesJson(*entry.second)}});
    for (const auto& entry : TextureRegistry::instance()) {
        const Texture* t = entry.second;
        if (!t)
            continue;
        const char* kind = dynamic_cast<const TextureCube*>(t)    ? "cube"
                           : dynamic_cast<const TextureArray*>(t) ? "array"
                                                                  : "2d";
        textures.append(QJsonObject{{"name", text(entry.first)}, {"kind", kind}, {"width", t->getWidth()},
                                    {"height", t->getHeight()}, {"layers", std::max(1, t->getDepth())},
                                    {"format", text(internalFormatName(t->getInternalFormat()))},
                                    {"mipmap", t->hasMipmap()}});
    }
    for (const auto& entry : GpuProgramRegistry::instance()) {
        if (!entry.second)
            continue;
        QJsonArray parameters;
        for (const DeclaredParameter& p : entry.second->getDeclaredParameters())
            parameters.append(parameterJson(p));
        programs.append(QJsonObject{{"name", text(entry.first)}, {"parameters", parameters}});
    }
    const QJsonObject listing{{"data", text(Platform::dataFolder())},
                              {"pipelines", pipelines},
                              {"textures", textures},
                              {"programs", programs}};
    return QJsonDocument(listing).toJson(QJsonDocument::Indented).toStdString();
}

} // namespace Kavren
