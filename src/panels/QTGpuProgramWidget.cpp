#include "panels/QTGpuProgramWidget.h"

#include "app/Registries.h"
#include "panels/GpuProgramParameterWidgets.h"

#include <QGridLayout>

namespace Kavren {

QTGpuProgramWidget::QTGpuProgramWidget(const std::string& programName)
    : QDockWidget(QString::fromStdString(programName))
    , gpuProgramName(programName)
{
    content = new QWidget();
    layout = new QGridLayout();
    content->setLayout(layout);
    setWidget(content);
}

void QTGpuProgramWidget::addParameterWidget(QTBaseGpuProgramParameterWidget* widget, int row, int column)
{
    parameterWidgets.push_back(widget);
    layout->addWidget(widget, row, column);
}

GpuProgramWidgetRegistry& GpuProgramWidgetRegistry::instance()
{
    static GpuProgramWidgetRegistry registry;
    return registry;
}

// A replaced dock is not destroyed: a graph window may still show it.
void GpuProgramWidgetRegistry::add(QTGpuProgramWidget* dock)
{
    if (dock)
        docks.put(dock->getGpuProgramName(), dock);
}

} // namespace Kavren
