/*
 * Describes the loaded data folder as one indented JSON text: pipelines with what their passes
 * read and write, textures, and programs with their parameters. It only reads the registries, so
 * they have to be filled beforehand; empty ones give empty arrays. Small helpers each build one
 * JSON value, and the public function assembles them. QJsonObject sorts its keys, so the order in
 * which members are inserted does not show in the output.
 */
#include <GL/glew.h>

#include "render/DataFolderListing.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "platform/Files.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace Kavren {

namespace {

// Names are taken as UTF-8; bytes that are not valid UTF-8 do not survive the conversion
// unchanged.
QString text(const std::string& bytes) { return QString::fromStdString(bytes); }

// Flattens the passes of all effects into one array in the order they are stored; each entry
// carries its effect's name, so the grouping is not lost.
QJsonArray passesJson(const Pipeline& pipeline)
{
    QJsonArray passes;
    for (const Effect* effect : pipeline.effects()) {
        if (!effect)
            continue;
        for (const BasePass* pass : effect->passes()) {
            if (!pass)
                continue;
            // A pass's name is its GPU program's.
            QJsonArray reads, writes;
            // A pass whose program is not registered is still listed, with empty reads and writes.
            if (const GpuProgram* program = GpuProgramRegistry::instance().find(pass->name())) {
                for (const auto& input : program->getInputTextures())
                    reads.append(QJsonObject{{"binding", text(input.first)}, {"texture", text(input.second)}});
                for (const std::string& output : program->getOutputs())
                    writes.append(text(output));
            }
            passes.append(QJsonObject{
                {"name", text(pass->name())}, {"effect", text(effect->name())}, {"reads", reads}, {"writes", writes}});
        }
    }
    return passes;
}

QJsonObject parameterJson(const DeclaredParameter& p)
{
    // Indexed by p.kind, so the order has to follow the enumerators' values; a new kind needs a
    // name here and a case below.
    static const char* const kinds[] = {"float", "bool", "int", "samplepattern"};
    double low = 0.0, high = 0.0;
    parameterRange(p, low, high);
    QJsonObject entry{{"name", text(p.name)}, {"type", kinds[p.kind]}};
    switch (p.kind) {
    case DeclaredParameter::Float:
        entry.insert("value", p.real);
        break;
    case DeclaredParameter::Bool:
        // Bool shares the integer field with Int; the comparison makes it a JSON true or false
        // instead of a number.
        entry.insert("value", p.integer != 0);
        break;
    case DeclaredParameter::Int:
        entry.insert("value", p.integer);
        break;
    case DeclaredParameter::SamplePattern:
        // A sample pattern has no single "value": its size, four counts and binding are written
        // instead, with limits of their own beside the common "range".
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
    // Written for every kind, with the bounds parameterRange gave above.
    entry.insert("range", QJsonArray{low, high});
    return entry;
}

} // namespace

std::string dataFolderJson()
{
    QJsonArray pipelines, textures, programs;
    // A registry may hold a name without an object behind it; such entries are left out here, as
    // they are for textures and programs below.
    for (const auto& entry : PipelineRegistry::instance())
        if (entry.second)
            pipelines.append(QJsonObject{{"name", text(entry.first)}, {"passes", passesJson(*entry.second)}});
    for (const auto& entry : TextureRegistry::instance()) {
        const Texture* t = entry.second;
        if (!t)
            continue;
        // The class decides the kind: whatever is neither a cube nor an array is reported as "2d".
        const char* kind = dynamic_cast<const TextureCube*>(t)    ? "cube"
                           : dynamic_cast<const TextureArray*>(t) ? "array"
                                                                  : "2d";
        // At least one layer is reported, so a texture with depth 0 shows 1.
        textures.append(QJsonObject{{"name", text(entry.first)},
                                    {"kind", kind},
                                    {"width", t->width()},
                                    {"height", t->height()},
                                    {"layers", std::max(1, t->depth())},
                                    {"format", text(internalFormatName(t->internalFormat()))},
                                    {"mipmap", t->hasMipmap()}});
    }
    for (const auto& entry : GpuProgramRegistry::instance()) {
        if (!entry.second)
            continue;
        // Created anew for each program; one that declares no parameters gets an empty array
        // rather than no member.
        QJsonArray parameters;
        for (const DeclaredParameter& p : entry.second->declaredParameters())
            parameters.append(parameterJson(p));
        programs.append(QJsonObject{{"name", text(entry.first)}, {"parameters", parameters}});
    }
    const QJsonObject listing{{"data", text(Platform::dataFolder())},
                              {"pipelines", pipelines},
                              {"textures", textures},
                              {"programs", programs}};
    // toJson() returns UTF-8 bytes, which go into the string unchanged.
    return QJsonDocument(listing).toJson(QJsonDocument::Indented).toStdString();
}

} // namespace Kavren
