#pragma once

// Rows of a GPU program's parameter dock. Each edit sets the uniform of the
// row's name on the program registered under the row's program name, looked
// up again on every use so a reloaded program keeps being edited.

#include <QWidget>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace Kavren {

class GpuProgram;
class SamplesGenerator;

class BaseWidget {
public:
    explicit BaseWidget(const std::string& name)
        : m_name(name)
    {
    }
    virtual ~BaseWidget() = default;

    const std::string& name() const { return m_name; }

protected:
    std::string m_name;
};

class BaseGpuProgramParameterWidget : public BaseWidget {
public:
    using BaseWidget::BaseWidget;

    virtual void setProgramName(const std::string& programName) = 0;
    // Null when no program of that name is registered.
    virtual GpuProgram* gpuProgram() const;

    const std::string& programName() const { return gpuProgramName; }

protected:
    std::string gpuProgramName;
};

class QTBaseGpuProgramParameterWidget : public QWidget, public BaseGpuProgramParameterWidget {
    Q_OBJECT
public:
    QTBaseGpuProgramParameterWidget(const std::string& parameterName, const std::string& programName);

    void setProgramName(const std::string& programName) override { gpuProgramName = programName; }

    virtual void createWidgets() = 0;
    // Shows the program's stored value, then connects the editor.
    virtual void connectToProgram() = 0;
};

class QTIntGpuProgramParameterWidget : public QTBaseGpuProgramParameterWidget {
    Q_OBJECT
public:
    QTIntGpuProgramParameterWidget(const std::string& parameterName, const std::string& programName);

    void createWidgets() override;
    void connectToProgram() override;
    virtual void setValue(int value);

    QSpinBox* editor() const { return spinBox; }
    QLabel* nameLabel() const { return label; }

public slots:
    void updateGpuProgramUniformVariable(int value);

private:
    QSpinBox* spinBox = nullptr;
    QLabel* label = nullptr;
};

class QTFloatGpuProgramParameterWidget : public QTBaseGpuProgramParameterWidget {
    Q_OBJECT
public:
    QTFloatGpuProgramParameterWidget(const std::string& parameterName, const std::string& programName);

    void createWidgets() override;
    void connectToProgram() override;
    virtual void setValue(float value);

    QDoubleSpinBox* editor() const { return spinBox; }
    QLabel* nameLabel() const { return label; }
    // A slider beside the box over [minimum, maximum], linear or
    // logarithmic; the box then takes that range. Rows without one keep
    // the box's own range.
    void setSliderRange(float minimum, float maximum, bool logarithmic);
    QSlider* slider() const { return rangeSlider; }
    bool isLogarithmic() const { return logarithmic; }
    // The slider position of a value and back (0 ... sliderSteps).
    static constexpr int sliderSteps = 1000;
    int sliderPosition(double value) const;
    double sliderValue(int position) const;

public slots:
    void updateGpuProgramUniformVariable(double value);

private:
    QDoubleSpinBox* spinBox = nullptr;
    QLabel* label = nullptr;
    QSlider* rangeSlider = nullptr;
    bool logarithmic = false;
};

class QTBoolGpuProgramParameterWidget : public QTBaseGpuProgramParameterWidget {
    Q_OBJECT
public:
    QTBoolGpuProgramParameterWidget(const std::string& parameterName, const std::string& programName);

    void createWidgets() override;
    void connectToProgram() override;
    virtual void setValue(bool value);

    QCheckBox* editor() const { return checkBox; }
    QLabel* nameLabel() const { return label; }

public slots:
    void updateGpuProgramUniformVariable(int state);

private:
    QCheckBox* checkBox = nullptr;
    QLabel* label = nullptr;
};

// A sample pattern: every change of its controls builds a fresh generator of
// the chosen kind, uploads its samples and sets the pattern uniforms.
class QTSamplePatternGpuProgramParameterWidget : public QTBaseGpuProgramParameterWidget {
    Q_OBJECT
public:
    QTSamplePatternGpuProgramParameterWidget(const std::string& patternName, const std::string& programName);
    ~QTSamplePatternGpuProgramParameterWidget() override;

    void createWidgets() override;
    void connectToProgram() override {}
    void setPatternValues(int patternSize, int x, int y, int z, int w);
    // Shows the kind of the pattern that was loaded, without regenerating.
    void setSamplingType(const QString& type);
    // Sets the controls to a sampling type and counts and regenerates the
    // pattern from them, as one edit would.
    void regenerate(const QString& samplingType, int patternSize, int x, int y, int z, int w);

    // Where OutputPattern writes for the current controls; empty when the
    // pattern name could lead outside the data folder.
    std::string patternFileName() const;

    QSpinBox* patternSizeEditor() const { return patternSizeBox; }
    QSpinBox* countEditor(int dimension) const;
    QComboBox* samplingTypeEditor() const { return samplingTypeBox; }
    QPushButton* outputPatternButton() const { return outputButton; }
    SamplesGenerator* currentGenerator() const { return generator.get(); }

public slots:
    void updateGpuProgramUniformVariable(int);
    void outputPattern();

private:
    int sampleCount() const;

    QSpinBox* patternSizeBox = nullptr;
    QSpinBox* xBox = nullptr;
    QSpinBox* yBox = nullptr;
    QSpinBox* zBox = nullptr;
    QSpinBox* wBox = nullptr;
    QLabel* patternSizeLabel = nullptr;
    QLabel* samplingTypeLabel = nullptr;
    QLabel* xLabel = nullptr;
    QLabel* yLabel = nullptr;
    QLabel* zLabel = nullptr;
    QLabel* wLabel = nullptr;
    std::unique_ptr<SamplesGenerator> generator;
    QComboBox* samplingTypeBox = nullptr;
    QPushButton* outputButton = nullptr;
};

} // namespace Kavren
