/*
 * Reloads the data folder while the windows stay open. The order matters: the shown docks and, if
 * wanted, the tuned values are recorded before the loader runs, the values are put back after it,
 * and then the new docks take the old places and the graph windows refresh. The loader's result is
 * returned unchanged, and the later steps run even when it is false.
 */
#include "app/Reload.h"

#include "app/Registries.h"
#include "app/StartupLoader.h"
#include "app/TunedState.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/QTGpuProgramWidget.h"
#include "platform/GLContext.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <string>
#include <vector>

namespace Kavren {

namespace {

// Where a dock was before the reload. The QPointers turn null if the reload deletes the dock or
// its window, so replaceDocks() can test them instead of following a dangling pointer.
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
        // Nothing to do if the window is gone, the program no longer has a dock, or the same dock
        // is still registered.
        if (!old.window || !replacement || replacement == old.dock)
            continue;
        old.window->addDockWidget(old.area == Qt::NoDockWidgetArea ? Qt::RightDockWidgetArea : old.area, replacement);
        replacement->setFloating(old.floating);
        if (old.floating)
            replacement->setGeometry(old.geometry);
        replacement->setVisible(old.visible);
        if (old.dock) {
            old.window->removeDockWidget(old.dock);
            old.dock->hide();
            // Deletion waits for the event loop, so events still under way can finish with the old
            // dock.
            old.dock->deleteLater();
        }
    }
}

} // namespace

bool reloadDataFolder(StartupLoader& loader, bool keepTunedValues)
{
    Platform::ScopedGLContext scope;
    const std::vector<ShownDock> shown = shownDocks();
    TunedState tuned;
    if (keepTunedValues)
        tuned = snapshotTunedState();
    const bool loaded = loader.loadDataFolder();
    if (keepTunedValues)
        restoreTunedState(tuned, true);
    replaceDocks(shown);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* graph = dynamic_cast<QTPipelineGraphWidget*>(widget))
            graph->refreshBindings();
    return loaded;
}

} // namespace Kavren
