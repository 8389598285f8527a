/*
 * Carries user state across a reload in two halves. What was tuned and which docks are shown is
 * first copied into plain values; the loader then rebuilds programs and docks, and the copies are
 * applied to whatever the registries hold afterwards. Old and new are matched by program name,
 * since a pointer taken before the load may no longer be valid. Values go back before docks are
 * swapped, and graphs are refreshed last, when the input textures are final.
 */
#include "app/Reload.h"

#include "app/Registries.h"
#include "app/StartupLoader.h"
#include "gpu/GpuProgram.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"
#include "platform/GLContext.h"

#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QPointer>
#include <QSpinBox>
#include <map>
#include <string>
#include <vector>

namespace Kavren {

namespace {

// One struct serves every kind of row. Only the members of the row's own kind are filled, the
// others keep these defaults, and the kind in the map key tells which to read.
struct RowState {
    float real = 0.0f;
    int integer = 0;
    bool flag = false;
    // Sample patterns: only a pattern the user regenerated differs from the
    // loaded one.
    bool edited = false;
    QString samplingType;
    int patternSize = 1;
    int counts[4] = {1, 1, 1, 1};
};

// Holds copies, because the program they came from may be gone when they are read back.
struct ProgramState {
    std::map<std::string, std::string> declarations;
    std::map<std::string, std::string> inputs;
    std::map<std::string, RowState> rows; // by "kind name", as declarations
};

// Succeeds only if the program holds a parameter of this name with exactly this type. A missing
// one, or an int where a float is asked for, makes the cast null and leaves value untouched.
template <class T>
bool storedValue(const GpuProgram* program, const std::string& name, T& value)
{
    const auto* stored = dynamic_cast<const GLSLGpuProgramParameter<T>*>(program->getParameter(name));
    if (stored)
        value = stored->getValue();
    return stored != nullptr;
}

std::map<std::string, ProgramState> snapshot()
{
    std::map<std::string, ProgramState> states;
    for (const auto& entry : GpuProgramRegistry::instance()) {
        const GpuProgram* program = entry.second;
        if (!program)
            continue;
        // Entered before the dock is looked up, so a program without a dock still gets its input
        // textures back.
        ProgramState& state = states[entry.first];
        state.declarations = program->getDeclarations();
        state.inputs = program->getInputTextures();
        const QTGpuProgramWidget* dock = GpuProgramWidgetRegistry::instance().find(entry.first);
        if (!dock)
            continue;
        for (QTBaseGpuProgramParameterWidget* row : dock->getParameterWidgets()) {
            RowState r;
            const std::string& name = row->getName();
            // The value comes from the program, not from the row's editor. A row whose parameter
            // the program does not hold is left out and keeps what the file gives it.
            if (dynamic_cast<QTFloatGpuProgramParameterWidget*>(row)) {
                if (storedValue(program, name, r.real))
                    state.rows["float " + name] = r;
            } else if (dynamic_cast<QTBoolGpuProgramParameterWidget*>(row)) {
                if (storedValue(program, name, r.flag))
                    state.rows["bool " + name] = r;
            } else if (dynamic_cast<QTIntGpuProgramParameterWidget*>(row)) {
                if (storedValue(program, name, r.integer))
                    state.rows["int " + name] = r;
            } else if (auto* pattern = dynamic_cast<QTSamplePatternGpuProgramParameterWidget*>(row)) {
                // The editors are recorded for an unedited pattern too; restore() checks this flag
                // before using them.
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

// Compares the declaration text, so one edited character is enough to drop the tuned value. A key
// missing before or after the load counts as changed too.
bool unchanged(const ProgramState& before, const GpuProgram& program, const std::string& key)
{
    const auto was = before.declarations.find(key);
    const auto is = program.getDeclarations().find(key);
    return was != before.declarations.end() && is != program.getDeclarations().end() && was->second == is->second;
}

void restore(const std::map<std::string, ProgramState>& states)
{
    for (const auto& entry : states) {
        // A program no longer registered under its name has nothing to restore into.
        GpuProgram* program = GpuProgramRegistry::instance().find(entry.first);
        if (!program)
            continue;
        const ProgramState& before = entry.second;
        for (const auto& input : before.inputs) {
            // If the user moved an input from texture A to B, the load brings A back; the two
            // names differ, and B is set again provided the declaration is the same. An input that
            // no longer exists is not recreated.
            const auto now = program->getInputTextures().find(input.first);
            if (now != program->getInputTextures().end() && now->second != input.second &&
                unchanged(before, *program, "input " + input.first))
                program->setInputTexture(input.first, input.second);
        }
        QTGpuProgramWidget* dock = GpuProgramWidgetRegistry::instance().find(entry.first);
        if (!dock)
            continue;
        for (QTBaseGpuProgramParameterWidget* row : dock->getParameterWidgets()) {
            const std::string& name = row->getName();
            // Searches by kind as well as name, so a parameter that turned from "float radius"
            // into "int radius" finds no old value. The pointer leads into states and is valid
            // only while that map lives.
            auto tuned = [&](const char* kind) -> const RowState* {
                const std::string key = std::string(kind) + " " + name;
                const auto found = before.rows.find(key);
                return found != before.rows.end() && unchanged(before, *program, key) ? &found->second : nullptr;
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
                // An unedited pattern stays as loaded, so changes to its source still show.
                if (r && r->edited)
                    pattern->regenerate(r->samplingType, r->patternSize, r->counts[0], r->counts[1], r->counts[2],
                                        r->counts[3]);
            }
        }
    }
}

// The QPointers turn null if the load destroys the dock or its window, which replaceDocks() tests
// before using them.
struct ShownDock {
    std::string program;
    QPointer<QTGpuProgramWidget> dock;
    QPointer<QMainWindow> window;
    Qt::DockWidgetArea area = Qt::RightDockWidgetArea;
    bool floating = false;
    QRect geometry;
    bool visible = false;
};

std::vector<ShownDock> shownDocks()
{
    std::vector<ShownDock> shown;
    for (const auto& entry : GpuProgramWidgetRegistry::instance()) {
        QTGpuProgramWidget* dock = entry.second;
        // A floating dock still has the main window as its parent, so it is recorded too. A dock
        // without such a parent has no place to hand on.
        auto* window = dock ? qobject_cast<QMainWindow*>(dock->parentWidget()) : nullptr;
        if (!window)
            continue;
        shown.push_back(ShownDock{entry.first, dock, window, window->dockWidgetArea(dock), dock->isFloating(),
                                  dock->geometry(), dock->isVisible()});
    }
    return shown;
}

void replaceDocks(const std::vector<ShownDock>& shown)
{
    for (const ShownDock& old : shown) {
        QTGpuProgramWidget* replacement = GpuProgramWidgetRegistry::instance().find(old.program);
        // Nothing to swap when the window is gone, the program has no dock now, or the load kept
        // the same dock.
        if (!old.window || !replacement || replacement == old.dock)
            continue;
        // addDockWidget() needs a real area, so a dock recorded without one goes to the right.
        old.window->addDockWidget(old.area == Qt::NoDockWidgetArea ? Qt::RightDockWidgetArea : old.area,
                                  replacement);
        // Only a floating dock needs its rectangle back, since the window's layout places a docked
        // one. Visibility is set last, so a dock the user had closed stays closed.
        replacement->setFloating(old.floating);
        if (old.floating)
            replacement->setGeometry(old.geometry);
        replacement->setVisible(old.visible);
        if (old.dock) {
            old.window->removeDockWidget(old.dock);
            old.dock->hide();
            // Deletion waits for the event loop, so an event or signal the old dock is still
            // handling does not lose its object.
            old.dock->deleteLater();
        }
    }
}

} // namespace

bool reloadDataFolder(StartupLoader& loader, bool keepTunedValues)
{
    // Keeps the GL context current for the whole call, because loading builds GL objects.
    Platform::ScopedGLContext scope;
    // Both records must be taken before the load, which changes what the registries hold.
    const std::vector<ShownDock> shown = shownDocks();
    std::map<std::string, ProgramState> tuned;
    if (keepTunedValues)
        tuned = snapshot();
    // A failed load does not end the call: the steps below still run on what the registries hold,
    // and the result is passed on.
    const bool loaded = loader.loadDataFolder();
    if (keepTunedValues)
        restore(tuned);
    replaceDocks(shown);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* graph = dynamic_cast<QTPipelineGraphWidget*>(widget))
            graph->refreshBindings();
    return loaded;
}

} // namespace Kavren
