#pragma once

// The parameter dock of one GPU program: one row per declared value.

#include <QDockWidget>
#include <string>
#include <vector>

class QGridLayout;

namespace Kavren {

class QTBaseGpuProgramParameterWidget;

class QTGpuProgramWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit QTGpuProgramWidget(const std::string& programName);
    // Leaves the dock registry, so the registry never holds a destroyed dock.
    ~QTGpuProgramWidget() override;

    void addParameterWidget(QTBaseGpuProgramParameterWidget* widget, int row, int column);
    int parameterWidgetCount() const { return static_cast<int>(parameterWidgets.size()); }
    const std::vector<QTBaseGpuProgramParameterWidget*>& getParameterWidgets() const { return parameterWidgets; }
    const std::string& getGpuProgramName() const { return gpuProgramName; }

private:
    QGridLayout* layout = nullptr;
    QWidget* content = nullptr;
    std::vector<QTBaseGpuProgramParameterWidget*> parameterWidgets;
    std::string gpuProgramName;
};

} // namespace Kavren
