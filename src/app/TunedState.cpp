/*
 * Copies the user's edits out of the registered programs and their docks, and puts them back
 * later. The snapshot takes declarations and input bindings from the program, number and flag rows
 * from the program's stored parameters, and sample pattern settings from the row's editors. The
 * restore walks the snapshot, finds program and dock again by name, and writes values through the
 * dock's rows. Both directions build the same "kind name" keys, so a kind string changed on one
 * side alone loses those rows.
 */
#include "app/TunedState.h"

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"

#include <QComboBox>
#include <QSpinBox>

namespace Kavren {

TunedState snapshotTunedState()
{
    TunedState states;
    for (const auto& entry : GpuProgramRegistry::instance()) {
        const GpuProgram* program = entry.second;
        if (!program)
            continue;
        // The entry is made before the dock is looked up, so a program without a dock still keeps
        // its declarations and inputs.
        ProgramState& state = states[entry.first];
        state.declarations = program->declarations();
        state.inputs = program->getInputTextures();
        const QTGpuProgramWidget* dock = GpuProgramWidgetRegistry::instance().find(entry.first);
        if (!dock)
            continue;
        for (QTBaseGpuProgramParameterWidget* row : dock->parameterWidgets()) {
            RowState r;
            const std::string& name = row->name();
            if (dynamic_cast<QTFloatGpuProgramParameterWidget*>(row)) {
                // The value comes from the program, not from the widget. storedValue fails when
                // nothing is stored or the stored type differs, and the row is then left out
                // instead of being saved as 0.
                if (storedValue(program, name, r.real))
                    state.rows["float " + name] = r;
            } else if (dynamic_cast<QTBoolGpuProgramParameterWidget*>(row)) {
                if (storedValue(program, name, r.flag))
                    state.rows["bool " + name] = r;
            } else if (dynamic_cast<QTIntGpuProgramParameterWidget*>(row)) {
                if (storedValue(program, name, r.integer))
                    state.rows["int " + name] = r;
            } else if (auto* pattern = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(row)) {
                r.edited = pattern->currentGenerator() != nullptr;
                r.samplingType = pattern->samplingTypeEditor()->currentText();
                r.patternSize = pattern->patternSizeEditor()->value();
                for (int i = 0; i < 4; ++i)
                    r.counts[i] = pattern->countEditor(i)->value();
                state.rows["samplepattern " + name] = r;
            }
        }
    }
    return states;
}

namespace {

// A declaration missing on either side counts as changed, so an undeclared value is restored only
// when onlyUnchanged is off.
bool unchanged(const ProgramState& before, const GpuProgram& program, const std::string& key)
{
    const auto was = before.declarations.find(key);
    const auto is = program.declarations().find(key);
    return was != before.declarations.end() && is != program.declarations().end() && was->second == is->second;
}

} // namespace

void restoreTunedState(const TunedState& states, bool onlyUnchanged)
{
    for (const auto& entry : states) {
        GpuProgram* program = GpuProgramRegistry::instance().find(entry.first);
        if (!program)
            continue;
        const ProgramState& before = entry.second;
        for (const auto& input : before.inputs) {
            const auto now = program->getInputTextures().find(input.first);
            // A binding the program no longer has is not brought back, and setInputTexture is
            // called only when the texture name differs.
            if (now != program->getInputTextures().end() && now->second != input.second &&
                (!onlyUnchanged || unchanged(before, *program, "input " + input.first)))
                program->setInputTexture(input.first, input.second);
        }
        QTGpuProgramWidget* dock = GpuProgramWidgetRegistry::instance().find(entry.first);
        if (!dock)
            continue;
        for (QTBaseGpuProgramParameterWidget* row : dock->parameterWidgets()) {
            const std::string& name = row->name();
            // The kind is that of the row as it is now: a radius saved as "float radius" that has
            // since become an integer is looked up as "int radius" and finds nothing.
            auto tuned = [&](const char* kind) -> const RowState* {
                const std::string key = std::string(kind) + " " + name;
                const auto found = before.rows.find(key);
                return found != before.rows.end() && (!onlyUnchanged || unchanged(before, *program, key))
                           ? &found->second
                           : nullptr;
            };
            if (auto* f = dynamic_cast<QTFloatGpuProgramParameterWidget*>(row)) {
                if (const RowState* r = tuned("float"))
                    f->setValue(r->real);
            } else if (auto* b = dynamic_cast<QTBoolGpuProgramParameterWidget*>(row)) {
                if (const RowState* r = tuned("bool"))
                    b->setValue(r->flag);
            } else if (auto* i = dynamic_cast<QTIntGpuProgramParameterWidget*>(row)) {
                if (const RowState* r = tuned("int"))
                    i->setValue(r->integer);
            } else if (auto* pattern = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(row)) {
                const RowState* r = tuned("samplepattern");
                // Without an edit the pattern already loaded stays, and its saved settings are
                // ignored.
                if (r && r->edited)
                    pattern->regenerate(r->samplingType, r->patternSize, r->counts[0], r->counts[1], r->counts[2],
                                        r->counts[3]);
            }
        }
    }
}

} // namespace Kavren
