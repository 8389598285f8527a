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
    int parameterWidgetCount() const { return static_cast<int>(m_parameterWidgets.size()); }
    const std::vector<QTBaseGpuProgramParameterWidget*>& parameterWidgets() const { return m_parameterWidgets; }
    const std::string& gpuProgramName() const { return m_gpuProgramName; }

private:
    QGridLayout* layout = nullptr;
    QWidget* content = nullptr;
    std::vector<QTBaseGpuProgramParameterWidget*> m_parameterWidgets;
    std::string m_gpuProgramName;
};

} // namespace Kavren
