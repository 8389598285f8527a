/*
 * Builds the editor rows that show a GPU program's parameters and write changes back as uniforms.
 * The constructors only create the controls; the int, float and bool rows reach the program's
 * values in connectToProgram, which loads the stored value and then connects the editor. From then
 * on a change runs updateGpuProgramUniformVariable, which looks the program up by name, sets the
 * uniform with the GL context current and announces an edit. The sample pattern row is connected
 * in setPatternValues instead, and a change to one of its controls rebuilds the whole pattern from
 * all of them.
 */
#include "panels/GpuProgramParameterWidgets.h"

#include "gpu/GpuProgramRegistry.h"
#include "gpu/GpuProgram.h"
#include "gpu/SamplesGenerator.h"
#include "gpu/Texture.h"
#include "platform/Files.h"
#include "platform/Edits.h"
#include "platform/GLContext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace Kavren {

namespace {

// Gives null without a program, and also when the parameter is not stored as a T, since the
// dynamic_cast then fails. Callers then leave the editor at the value it already shows.
template <class T>
const GLSLGpuProgramParameter<T>* storedParameter(GpuProgram* program, const std::string& name)
{
    if (!program)
        return nullptr;
    return dynamic_cast<const GLSLGpuProgramParameter<T>*>(program->getParameter(name));
}

// Label at (0, 0), editor at (0, 1).
void layOutRow(QWidget* row, QLabel* label, QWidget* editor)
{
    auto* grid = new QGridLayout();
    grid->addWidget(label, 0, 0);
    grid->addWidget(editor, 0, 1);
    // The label and editor are created without a parent; setting the layout makes the row their
    // parent, so they are deleted with it.
    row->setLayout(grid);
}

// Uniforms are set between frames, from the GUI: the viewer's context must be
// the current one.
template <class T>
void setOnProgram(GpuProgram* program, const std::string& name, const T& value)
{
    // T is deduced from the value, so the argument's C++ type decides which kind of parameter is
    // set.
    if (!program)
        return;
    Platform::ScopedGLContext scope;
    program->setParameter(name, value);
}

} // namespace

GpuProgram* BaseGpuProgramParameterWidget::gpuProgram() const
{
    return GpuProgramRegistry::instance().find(gpuProgramName);
}

QTBaseGpuProgramParameterWidget::QTBaseGpuProgramParameterWidget(const std::string& parameterName,
                                                                 const std::string& programName)
    : QWidget(nullptr)
    , BaseGpuProgramParameterWidget(parameterName)
{
    gpuProgramName = programName;
}

// createWidgets is virtual, but called from a constructor it runs this class's version, even when
// a further derived row overrides it. The other rows do the same.
QTIntGpuProgramParameterWidget::QTIntGpuProgramParameterWidget(const std::string& parameterName,
                                                               const std::string& programName)
    : QTBaseGpuProgramParameterWidget(parameterName, programName)
{
    createWidgets();
}

void QTIntGpuProgramParameterWidget::createWidgets()
{
    label = new QLabel(QString::fromStdString(m_name));
    // The spin box keeps its standard range, 0 to 99.
    spinBox = new QSpinBox();
    spinBox->setSingleStep(1);
    layOutRow(this, label, spinBox);
}

void QTIntGpuProgramParameterWidget::setValue(int value)
{
    // Set directly rather than left to the spin box, which emits valueChanged only when its number
    // changes and is not connected before connectToProgram. Once connected, a changed number also
    // comes back through the slot and announces an edit.
    setOnProgram(gpuProgram(), m_name, value);
    spinBox->setValue(value);
}

// The stored value is loaded before connecting, so showing it is not taken for an edit. Call this
// once per row: a second call adds a second connection, and a change would then be written twice.
void QTIntGpuProgramParameterWidget::connectToProgram()
{
    if (const auto* stored = storedParameter<int>(gpuProgram(), m_name))
        spinBox->setValue(stored->getValue());
    connect(spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &QTIntGpuProgramParameterWidget::updateGpuProgramUniformVariable);
}

void QTIntGpuProgramParameterWidget::updateGpuProgramUniformVariable(int value)
{
    setOnProgram(gpuProgram(), m_name, value);
    Platform::announceEdit();
}

QTFloatGpuProgramParameterWidget::QTFloatGpuProgramParameterWidget(const std::string& parameterName,
                                                                   const std::string& programName)
    : QTBaseGpuProgramParameterWidget(parameterName, programName)
{
    createWidgets();
}

void QTFloatGpuProgramParameterWidget::createWidgets()
{
    label = new QLabel(QString::fromStdString(m_name));
    spinBox = new QDoubleSpinBox();
    spinBox->setRange(0.0, 5000.0);
    spinBox->setSingleStep(0.01);
    // The box rounds what it is given to its decimals: a stored 0.12345 shows as 0.123. Loading
    // happens before the connection, so the uniform keeps its full value until an edit.
    spinBox->setDecimals(3);
    layOutRow(this, label, spinBox);
}

// Can be called again to change the range or the scale: the slider is created once, and its
// handlers read the box's current range when they run.
void QTFloatGpuProgramParameterWidget::setSliderRange(float minimum, float maximum, bool logScale)
{
    // Written as negated comparisons so that NaN bounds are refused too. A logarithmic scale needs
    // a positive minimum because positions come from the logarithm of value / minimum. A refused
    // call leaves the row as it was.
    if (!(minimum < maximum) || (logScale && !(minimum > 0.0f)))
        return;
    logarithmic = logScale;
    // Three significant decimals at the small end of the range (0.001 shows
    // as 0.00100), never fewer than the plain row's three.
    int decimals = 3;
    // For a minimum of 0.05, log10 is about -1.3, its floor is -2 and the result is 4 decimals. A
    // minimum of 20 would give 1, so the 3 stands.
    if (minimum != 0.0f)
        decimals = std::max(decimals, 2 - static_cast<int>(std::floor(std::log10(std::fabs(minimum)))));
    // Decimals come before the range because the box rounds its bounds to them: at three decimals
    // a minimum of 0.0004 would be rounded to 0.
    spinBox->setDecimals(std::min(decimals, 8));
    // A current value outside the new range is clamped. If the row is already connected, that
    // change is written to the program as well.
    spinBox->setRange(minimum, maximum);
    if (!rangeSlider) {
        rangeSlider = new QSlider(Qt::Horizontal);
        rangeSlider->setRange(0, sliderSteps);
        rangeSlider->setMinimumWidth(120);
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addWidget(rangeSlider, 0, 2);
        connect(rangeSlider, &QSlider::valueChanged, this, [this](int position) {
            // The box sets the uniform; it tells the slider nothing back.
            const QSignalBlocker quiet(rangeSlider);
            spinBox->setValue(sliderValue(position));
        });
        // With the slider's signals blocked, its rounded position cannot overwrite a typed number.
        // Over 0 to 5000 one slider step is 5, so a typed 12 would move the slider to 2 and come
        // back as 10. Using the slider as context ends this connection when the slider is deleted.
        connect(spinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), rangeSlider, [this](double value) {
            const QSignalBlocker quiet(rangeSlider);
            rangeSlider->setValue(sliderPosition(value));
        });
    }
    const QSignalBlocker quiet(rangeSlider);
    rangeSlider->setValue(sliderPosition(spinBox->value()));
}

// On a logarithmic range of 0.01 to 100, the value 1 gives log(100) / log(10000) = 0.5, which is
// position 500. Values outside the range end at 0 or sliderSteps, and equal bounds give 0.
int QTFloatGpuProgramParameterWidget::sliderPosition(double value) const
{
    const double low = spinBox->minimum(), high = spinBox->maximum();
    double t = 0.0;
    // The bounds are read back from the box, which rounds them to at most eight decimals, so a
    // tiny positive minimum can arrive here as 0. The linear formula then applies, and sliderValue
    // makes the same test so the two stay inverse to each other.
    if (logarithmic && low > 0.0)
        t = std::log(std::max(value, low) / low) / std::log(high / low);
    else if (high > low)
        t = (value - low) / (high - low);
    return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, t)) * sliderSteps));
}

double QTFloatGpuProgramParameterWidget::sliderValue(int position) const
{
    const double low = spinBox->minimum(), high = spinBox->maximum();
    const double t = double(position) / sliderSteps;
    // Equal slider steps multiply the value by equal factors: on 0.01 to 100, position 250 gives
    // 0.01 * 10000^0.25 = 0.1.
    if (logarithmic && low > 0.0)
        return low * std::pow(high / low, t);
    return low + t * (high - low);
}

void QTFloatGpuProgramParameterWidget::setValue(float value)
{
    setOnProgram(gpuProgram(), m_name, value);
    spinBox->setValue(value);
}

// If setSliderRange ran first, loading the stored value also moves the slider, because that
// connection already exists; the program is still not written to.
void QTFloatGpuProgramParameterWidget::connectToProgram()
{
    if (const auto* stored = storedParameter<float>(gpuProgram(), m_name))
        spinBox->setValue(stored->getValue());
    connect(spinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &QTFloatGpuProgramParameterWidget::updateGpuProgramUniformVariable);
}

void QTFloatGpuProgramParameterWidget::updateGpuProgramUniformVariable(double value)
{
    // The cast makes setOnProgram work on a float parameter, the type connectToProgram reads;
    // without it T would be double.
    setOnProgram(gpuProgram(), m_name, static_cast<float>(value));
    Platform::announceEdit();
}

QTBoolGpuProgramParameterWidget::QTBoolGpuProgramParameterWidget(const std::string& parameterName,
                                                                 const std::string& programName)
    : QTBaseGpuProgramParameterWidget(parameterName, programName)
{
    createWidgets();
}

void QTBoolGpuProgramParameterWidget::createWidgets()
{
    label = new QLabel(QString::fromStdString(m_name));
    checkBox = new QCheckBox();
    layOutRow(this, label, checkBox);
}

void QTBoolGpuProgramParameterWidget::setValue(bool value)
{
    setOnProgram(gpuProgram(), m_name, value);
    checkBox->setChecked(value);
}

// Without a stored bool the box stays unchecked, as it was created, and the program is not changed
// until the user toggles it.
void QTBoolGpuProgramParameterWidget::connectToProgram()
{
    if (const auto* stored = storedParameter<bool>(gpuProgram(), m_name))
        checkBox->setChecked(stored->getValue());
    connect(checkBox, &QCheckBox::stateChanged, this,
            &QTBoolGpuProgramParameterWidget::updateGpuProgramUniformVariable);
}

void QTBoolGpuProgramParameterWidget::updateGpuProgramUniformVariable(int state)
{
    // The signal carries a Qt::CheckState, in which Checked is 2, so the state is compared with
    // Unchecked rather than with 1.
    setOnProgram(gpuProgram(), m_name, state != Qt::Unchecked);
    Platform::announceEdit();
}

QTSamplePatternGpuProgramParameterWidget::QTSamplePatternGpuProgramParameterWidget(const std::string& patternName,
                                                                                   const std::string& programName)
    : QTBaseGpuProgramParameterWidget(patternName, programName)
{
    createWidgets();
}

// Out of line: the generator's type is only declared in the header.
QTSamplePatternGpuProgramParameterWidget::~QTSamplePatternGpuProgramParameterWidget() = default;

void QTSamplePatternGpuProgramParameterWidget::createWidgets()
{
    patternSizeLabel = new QLabel("PatternSize:");
    xLabel = new QLabel("x:");
    yLabel = new QLabel("y:");
    zLabel = new QLabel("z:");
    wLabel = new QLabel("w:");
    samplingTypeLabel = new QLabel("Sampling Type:");

    patternSizeBox = new QSpinBox();
    patternSizeBox->setRange(1, 5000);
    patternSizeBox->setValue(1);
    // Loops over the addresses of the members, so the new boxes are stored in the fields
    // themselves.
    for (QSpinBox** box : {&xBox, &yBox, &zBox, &wBox}) {
        *box = new QSpinBox();
        (*box)->setRange(1, 1500);
        (*box)->setValue(1);
    }

    samplingTypeBox = new QComboBox();
    // These texts are also keys: setSamplingType and regenerate search for them,
    // updateGpuProgramUniformVariable picks the generator by them and patternFileName puts them in
    // the file name. An entry without a branch of its own there would get the Hammersley
    // generator.
    samplingTypeBox->addItems({"regular", "random", "jittered", "halton", "hammersley"});
    samplingTypeBox->setCurrentIndex(0);

    outputButton = new QPushButton("OutputPattern");
    connect(outputButton, &QPushButton::clicked, this, &QTSamplePatternGpuProgramParameterWidget::outputPattern);

    auto* grid = new QGridLayout();
    grid->addWidget(patternSizeLabel, 0, 0);
    grid->addWidget(patternSizeBox, 0, 1);
    grid->addWidget(samplingTypeLabel, 2, 0);
    grid->addWidget(samplingTypeBox, 2, 1);
    grid->addWidget(xLabel, 3, 0);
    grid->addWidget(xBox, 3, 1);
    grid->addWidget(yLabel, 4, 0);
    grid->addWidget(yBox, 4, 1);
    grid->addWidget(zLabel, 5, 0);
    grid->addWidget(zBox, 5, 1);
    grid->addWidget(wLabel, 6, 0);
    grid->addWidget(wBox, 6, 1);
    grid->addWidget(outputButton, 7, 0);
    setLayout(grid);
}

// Dimensions 0 to 3 are x, y, z and w; other indices give null.
QSpinBox* QTSamplePatternGpuProgramParameterWidget::countEditor(int dimension) const
{
    QSpinBox* const boxes[] = {xBox, yBox, zBox, wBox};
    return dimension >= 0 && dimension < 4 ? boxes[dimension] : nullptr;
}

// The text must match an entry exactly, including case; an unknown type leaves the selection
// unchanged.
void QTSamplePatternGpuProgramParameterWidget::setSamplingType(const QString& type)
{
    const int index = samplingTypeBox->findText(type);
    if (index < 0)
        return;
    const QSignalBlocker quiet(samplingTypeBox);
    samplingTypeBox->setCurrentIndex(index);
}

// Takes the place of connectToProgram, which is empty for this row. Values are set before the
// signals are connected, so showing a loaded pattern does not rebuild it. Call it once, since a
// second call would connect again and rebuild twice per change. Counts outside 1 to 1500 are
// clamped by the boxes.
void QTSamplePatternGpuProgramParameterWidget::setPatternValues(int patternSize, int x, int y, int z, int w)
{
    patternSizeBox->setValue(patternSize);
    const int counts[] = {x, y, z, w};
    for (int i = 0; i < 4; ++i) {
        countEditor(i)->setRange(1, 1500);
        countEditor(i)->setValue(counts[i]);
    }
    for (QSpinBox* box : {patternSizeBox, xBox, yBox, zBox, wBox}) {
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this,
                &QTSamplePatternGpuProgramParameterWidget::updateGpuProgramUniformVariable);
    }
    connect(samplingTypeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QTSamplePatternGpuProgramParameterWidget::updateGpuProgramUniformVariable);
}

void QTSamplePatternGpuProgramParameterWidget::regenerate(const QString& samplingType, int patternSize, int x, int y,
                                                          int z, int w)
{
    const int values[] = {patternSize, x, y, z, w};
    QSpinBox* const boxes[] = {patternSizeBox, xBox, yBox, zBox, wBox};
    for (int i = 0; i < 5; ++i) {
        // Blocked so that up to six control changes lead to the single rebuild at the end, instead
        // of one each with half-updated settings.
        const QSignalBlocker quiet(boxes[i]);
        boxes[i]->setValue(values[i]);
    }
    {
        const QSignalBlocker quiet(samplingTypeBox);
        const int index = samplingTypeBox->findText(samplingType);
        if (index >= 0)
            samplingTypeBox->setCurrentIndex(index);
    }
    // Called directly, so the rebuild happens even when no control changed or none is connected
    // yet. The argument is ignored.
    updateGpuProgramUniformVariable(0);
}

int QTSamplePatternGpuProgramParameterWidget::sampleCount() const
{
    // Saturated at the int range as the description loader does: 1500 a
    // side would overflow into a negative count (and file name); the
    // generator refuses the saturated count with its own message.
    long long product = 1;
    // Capping after each factor keeps the product far below the long long limit. With 1500 in x, y
    // and z the third step reaches 3,375,000,000 and is cut to INT_MAX; a further factor of at
    // least 1 leaves it there.
    for (const QSpinBox* box : {xBox, yBox, zBox, wBox})
        product = std::min<long long>(INT_MAX, product * box->value());
    return static_cast<int>(product);
}

void QTSamplePatternGpuProgramParameterWidget::updateGpuProgramUniformVariable(int)
{
    GpuProgram* program = gpuProgram();
    // Without a program the previous generator stays in place and no edit is announced.
    if (!program)
        return;
    // Stays in force to the end of the method, so building the new generator, setting the uniforms
    // and deleting the old generator all happen with the context current.
    Platform::ScopedGLContext scope;

    const QString type = samplingTypeBox->currentText();
    std::unique_ptr<SamplesGenerator> next;
    // Exactly one of these two pointers is set below, and next owns the object. They are kept
    // because the two families are configured through different calls.
    QuadratureSamplesGenerator* quadrature = nullptr;
    LowDiscrepancySamplesGenerator* lowDiscrepancy = nullptr;
    if (type == "regular")
        next.reset(quadrature = new RegularSamplesGenerator(m_name));
    else if (type == "random")
        next.reset(quadrature = new RandomSamplesGenerator(m_name));
    else if (type == "jittered")
        next.reset(quadrature = new JitteredSamplesGenerator(m_name));
    else if (type == "halton")
        next.reset(lowDiscrepancy = new HaltonSamplesGenerator(m_name));
    else
        next.reset(lowDiscrepancy = new HammersleySamplesGenerator(m_name));

    // Quadrature generators take a count per dimension, low-discrepancy ones only the total: 4, 4,
    // 1 and 1 become 16 samples.
    if (quadrature)
        quadrature->setCounts(xBox->value(), yBox->value(), zBox->value(), wBox->value(), 1);
    else
        lowDiscrepancy->setSampleCount(sampleCount(), 1);
    const int patternSize = patternSizeBox->value();
    next->setPatternSize(patternSize);
    // Runs after the counts and the pattern size are set, since it takes neither as an argument.
    next->generate(-1.0f, 1.0f, true);

    program->setParameter("PatternSize", patternSize);
    program->setParameter("SamplesNumber", sampleCount());
    program->setParameter("PatternSamples", next->getSamples());
    // The generator has no binding name of its own: this files its texture
    // under the empty binding, while the binding made at load time keeps
    // reading the texture of the same name, which the new generator replaced.
    Texture2D* texture = next->getTexture();
    program->setInputTexture(next->getBindingName(), texture ? texture->name() : std::string());
    // The old generator is destroyed only here, once the program has been given the new samples
    // and texture name.
    generator = std::move(next);
    Platform::announceEdit();
}

std::string QTSamplePatternGpuProgramParameterWidget::patternFileName() const
{
    // The pattern name comes from a description file: a separator or a
    // parent reference in it would write outside the data folder.
    if (m_name.find('/') != std::string::npos || m_name.find('\\') != std::string::npos ||
        m_name.find("..") != std::string::npos)
        return std::string();
    // A pattern named "ao" with halton, counts 4, 4, 1, 1 and pattern size 8 gives
    // "aohalton16_pattern8.pgm" after the data folder. The folder is joined without adding a
    // separator.
    return Platform::dataFolder() + m_name + samplingTypeBox->currentText().toStdString() +
           std::to_string(sampleCount()) + "_pattern" + std::to_string(patternSizeBox->value()) + ".pgm";
}

void QTSamplePatternGpuProgramParameterWidget::outputPattern()
{
    // There is no generator until the first rebuild, as setPatternValues only fills in the
    // controls, so the button does nothing before then.
    if (!generator)
        return;
    const std::string fileName = patternFileName();
    if (fileName.empty()) {
        std::printf("pattern name \"%s\" is not a plain file name: no pattern image written\n", m_name.c_str());
        std::fflush(stdout);
        return;
    }
    generator->writePatternImage(fileName, xBox->value(), yBox->value(), patternSizeBox->value(), 100);
}

} // namespace Kavren
