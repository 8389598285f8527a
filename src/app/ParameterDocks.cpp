/*
 * Builds a dock of parameter editors for each registered GPU program with an input section. Every
 * declared parameter becomes a row chosen by its kind and filled with its declared value, and the
 * finished dock goes into GpuProgramWidgetRegistry, where the main window's dock finder looks it
 * up by program name.
 */
#include "app/ParameterDocks.h"

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"

#include <QDoubleSpinBox>
#include <QSpinBox>

namespace Kavren {

// Covers the programs registered at the time of the call, so it has to run after they are.
void buildParameterDocks()
{
    for (const auto& entry : GpuProgramRegistry::instance()) {
        const GpuProgram* program = entry.second;
        if (!program || !program->hasInputSection())
            continue;
        const std::string& name = entry.first;
        auto* dock = new QTGpuProgramWidget(name);
        for (const DeclaredParameter& declared : program->declaredParameters()) {
            QTBaseGpuProgramParameterWidget* row = nullptr;
            switch (declared.kind) {
            case DeclaredParameter::Float: {
                auto* r = new QTFloatGpuProgramParameterWidget(declared.name, name);
                double low = 0.0, high = 0.0;
                parameterRange(declared, low, high);
                // The range comes before the value because a spin box clamps to the range in
                // force, 0 to 99.99 by default, which would cut an initial 250 down.
                r->editor()->setRange(low, high);
                // A declared range of some width also gets a slider.
                if (declared.declaredRange && low < high)
                    r->setSliderRange(static_cast<float>(low), static_cast<float>(high), declared.logScale);
                r->setValue(declared.real);
                // Connected after the value is set, so the row already holds the declared value
                // when the connection is made.
                r->connectToProgram();
                row = r;
                break;
            }
            case DeclaredParameter::Bool: {
                auto* r = new QTBoolGpuProgramParameterWidget(declared.name, name);
                r->setValue(declared.integer != 0);
                r->connectToProgram();
                row = r;
                break;
            }
            case DeclaredParameter::Int: {
                auto* r = new QTIntGpuProgramParameterWidget(declared.name, name);
                double low = 0.0, high = 0.0;
                parameterRange(declared, low, high);
                // The casts cut toward zero: 0.5 to 7.9 becomes 0 to 7.
                r->editor()->setRange(static_cast<int>(low), static_cast<int>(high));
                r->setValue(declared.integer);
                r->connectToProgram();
                row = r;
                break;
            }
            case DeclaredParameter::SamplePattern: {
                auto* r = new QTSamplePatternGpuProgramParameterWidget(declared.name, name);
                r->setSamplingType(QString::fromStdString(declared.samplingType));
                r->setPatternValues(declared.patternSize, declared.counts[0], declared.counts[1], declared.counts[2],
                                    declared.counts[3]);
                row = r;
                break;
            }
            }
            // The count so far is the next free row, which keeps the order of declaration.
            dock->addParameterWidget(row, dock->parameterWidgetCount(), 0);
        }
        GpuProgramWidgetRegistry::instance().add(dock);
    }
}

} // namespace Kavren
