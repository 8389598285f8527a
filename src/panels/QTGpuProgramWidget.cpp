/*
 * Lays out the parameter docks of GPU programs and keeps a registry with one dock per program
 * name. Adding a dock under a name already held replaces the earlier one, which is deleted unless
 * it has a parent widget. A destroyed dock takes itself out again, so removal has to cope with
 * calls that come from the registry's own deletions.
 */
#include "panels/QTGpuProgramWidget.h"

#include "panels/GpuProgramWidgetRegistry.h"
#include "panels/GpuProgramParameterWidgets.h"

#include <QGridLayout>
#include <vector>

namespace Kavren {

QTGpuProgramWidget::QTGpuProgramWidget(const std::string& programName)
    : QDockWidget(QString::fromStdString(programName))
    , m_gpuProgramName(programName)
{
    content = new QWidget();
    layout = new QGridLayout();
    content->setLayout(layout);
    setWidget(content);
}

void QTGpuProgramWidget::addParameterWidget(QTBaseGpuProgramParameterWidget* widget, int row, int column)
{
    m_parameterWidgets.push_back(widget);
    layout->addWidget(widget, row, column);
}

QTGpuProgramWidget::~QTGpuProgramWidget()
{
    // Asked first so that a dock destroyed late at program exit doesn't touch the static registry
    // after its destruction.
    if (GpuProgramWidgetRegistry::exists())
        GpuProgramWidgetRegistry::instance().remove(this);
}

namespace {
bool widgetRegistryExists = false;
}

GpuProgramWidgetRegistry& GpuProgramWidgetRegistry::instance()
{
    static GpuProgramWidgetRegistry registry;
    return registry;
}

GpuProgramWidgetRegistry::GpuProgramWidgetRegistry() { widgetRegistryExists = true; }

GpuProgramWidgetRegistry::~GpuProgramWidgetRegistry() { widgetRegistryExists = false; }

bool GpuProgramWidgetRegistry::exists() { return widgetRegistryExists; }

// Every reload makes new docks for every program; the replaced ones that no
// graph window shows would otherwise pile up, held by nothing.
void GpuProgramWidgetRegistry::add(QTGpuProgramWidget* dock)
{
    if (!dock)
        return;
    QTGpuProgramWidget* previous = docks.put(dock->gpuProgramName(), dock);
    if (previous && previous != dock && !previous->parentWidget())
        delete previous;
}

void GpuProgramWidgetRegistry::remove(QTGpuProgramWidget* dock)
{
    if (!dock || !docks.contains(dock->gpuProgramName()))
        return;
    QTGpuProgramWidget* held = docks.take(dock->gpuProgramName());
    // When add() deletes a replaced dock, its destructor leads here while the name already holds
    // the successor, which must go back.
    if (held != dock)
        docks.put(dock->gpuProgramName(), held);
}

void GpuProgramWidgetRegistry::clear()
{
    std::vector<QTGpuProgramWidget*> held;
    for (const auto& entry : docks)
        held.push_back(entry.second);
    // Emptied before the deletes, so the destructors' remove() calls find nothing to change.
    docks.clear();
    for (QTGpuProgramWidget* dock : held)
        if (dock && !dock->parentWidget())
            delete dock;
}

} // namespace Kavren
