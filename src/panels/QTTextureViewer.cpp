/*
 * Shows one texture from the registry in a dock, with controls for channel, range and exposure,
 * and can probe, pin and save it. refresh() reads the texels as four floats each, bottom row
 * first, into values; remap() turns them into the 8-bit image, so a changed control needs no new
 * GL read. The nested view only draws that image at its zoom and offset and passes the cursor back
 * as texel coordinates to probe() and pin(). values, width and height describe one reading and
 * must change together.
 */
#include <GL/glew.h>

#include "panels/QTTextureViewer.h"

#include "panels/FrameFollower.h"

#include "gpu/TextureRegistry.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "panels/Dialogs.h"
#include "platform/GLContext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Kavren {

namespace {

// Alpha and depth both use the fourth float of a texel; -1 stands for the three colour channels
// together.
int channelIndex(ViewerChannel channel)
{
    switch (channel) {
    case ViewerChannel::R:
        return 0;
    case ViewerChannel::G:
        return 1;
    case ViewerChannel::B:
        return 2;
    case ViewerChannel::A:
    case ViewerChannel::Depth:
        return 3;
    default:
        return -1;
    }
}

} // namespace

QString exactFloatText(float value)
{
    // Nine significant digits tell every float apart.
    char text[32];
    // The longest result, such as -1.23456789e-38, has 15 characters and fits the buffer. 0.1f
    // prints as 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return QString::fromLatin1(text);
}

void channelRange(const std::vector<float>& rgba, ViewerChannel channel, float& low, float& high)
{
    const int index = channelIndex(channel);
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (int c = 0; c < 4; ++c) {
            // A single channel looks at its own float only; RGBA leaves alpha out, so an opaque
            // alpha of 1 doesn't stretch the colour range.
            if (index >= 0 ? c != index : c == 3)
                continue;
            const float v = rgba[i + static_cast<std::size_t>(c)];
            // Depth: over the geometry only; the background is cleared to 0,
            // which would squeeze every surface into the top of the range.
            if (channel == ViewerChannel::Depth && v == 0.0f)
                continue;
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    // The limits are still crossed when no finite value was found, as with empty or all-NaN data;
    // 0 to 1 then serves as the range. A flat texture gives two equal limits, which mappedByte()
    // handles.
    if (lo > hi) {
        lo = 0.0f;
        hi = 1.0f;
    }
    low = lo;
    high = hi;
}

int mappedByte(float value, const ChannelMapping& mapping)
{
    // NaN would pass through the arithmetic and has no defined result in lround(), so it is shown
    // as black.
    if (std::isnan(value))
        return 0;
    const double span = static_cast<double>(mapping.high) - mapping.low;
    // An empty or reversed range can't be divided by, so it becomes a threshold: values from high
    // upwards are white, the rest black.
    double t = span > 0.0 ? (static_cast<double>(value) - mapping.low) / span : (value >= mapping.high ? 1.0 : 0.0);
    // Exposure acts after the range, doubling per stop. With range 0 to 2 and one stop, 0.5
    // becomes 0.25, then 0.5, and ends as byte 128. Infinities end at 0 or 255 through the clamp.
    t *= std::exp2(static_cast<double>(mapping.exposure));
    t = std::min(1.0, std::max(0.0, t));
    return static_cast<int>(std::lround(t * 255.0));
}

QImage mapTexels(const std::vector<float>& rgba, int width, int height, const ChannelMapping& mapping)
{
    // A size of 0 makes a null image, which paintEvent() skips.
    QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4)
        return image;
    const int index = channelIndex(mapping.channel);
    for (int y = 0; y < height; ++y) {
        // Texel rows run from the bottom up, image rows from the top down.
        const float* row = rgba.data() + static_cast<std::size_t>(height - 1 - y) * width * 4;
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float* t = row + x * 4;
            if (index < 0) {
                line[x] = qRgb(mappedByte(t[0], mapping), mappedByte(t[1], mapping), mappedByte(t[2], mapping));
            } else {
                const int v = mappedByte(t[index], mapping);
                line[x] = qRgb(v, v, v);
            }
        }
    }
    return image;
}

// The texture enlarged or reduced with nearest-neighbour texels; the wheel
// zooms about the cursor, a left drag pans, the cursor probes.
class QTTextureView : public QWidget {
public:
    explicit QTTextureView(QTTextureViewer* owner)
        : QWidget(owner)
        , textureViewer(owner)
    {
        setMinimumSize(320, 240);
        // Without tracking, move events would arrive only while a button is held, and the probe
        // couldn't follow the cursor.
        setMouseTracking(true);
    }

    double zoom = 1.0;
    QPointF offset; // screen position of the image's top-left

    QPoint texelAt(const QPoint& p) const
    {
        // Undoes the drawing transform. With zoom 2 and offset (10, 10), screen point (15, 11) is
        // image point (2.5, 0.5): column 2, row 0, which in a texture 4 high is texel y 3.
        const QPointF image = (QPointF(p) - offset) / zoom;
        // floor() keeps points just left of or above the image negative, where a plain cast would
        // pull them into texel 0. The result may lie outside the texture; probe() and pin() check
        // it.
        const int x = static_cast<int>(std::floor(image.x()));
        const int row = static_cast<int>(std::floor(image.y()));
        return QPoint(x, textureViewer->texelHeight() - 1 - row);
    }

    // Until the user zooms, the texture fits the view, centred.
    bool userZoomed = false;
    void fit()
    {
        const int w = textureViewer->texelWidth(), h = textureViewer->texelHeight();
        if (w <= 0 || h <= 0 || width() <= 0 || height() <= 0)
            return;
        // The smaller ratio shows the whole texture: 100 x 100 in a 400 x 300 view gives zoom 3
        // and 50 pixels of margin left and right.
        zoom = std::min(double(width()) / w, double(height()) / h);
        offset = QPointF((width() - w * zoom) / 2.0, (height() - h * zoom) / 2.0);
        update();
    }

    void zoomAbout(const QPointF& at, double factor)
    {
        // factor is the new absolute zoom, not a step. It is clamped before the offset is
        // computed, so at the limit the picture doesn't drift.
        factor = std::min(256.0, std::max(1.0 / 64.0, factor));
        // Keeps the image point under the cursor still, and needs the old zoom. With the cursor at
        // 100, offset 20 and zoom going from 2 to 4, the offset becomes -60; image point 40 is
        // under the cursor before and after.
        offset = at - (at - offset) * (factor / zoom);
        zoom = factor;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(60, 60, 60));
        const QImage& image = textureViewer->shownImage();
        if (image.isNull())
            return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(offset, QSizeF(image.width() * zoom, image.height() * zoom)), image);
    }

    void resizeEvent(QResizeEvent*) override
    {
        if (!userZoomed)
            fit();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        // From now on resizing the view no longer refits the texture.
        userZoomed = true;
        zoomAbout(event->position(), event->angleDelta().y() > 0 ? zoom * 2.0 : zoom / 2.0);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // The modifiers are compared exactly, so Shift together with another modifier starts a
        // drag instead of a pin.
        if (event->button() == Qt::LeftButton && event->modifiers() == Qt::ShiftModifier) {
            const QPoint texel = texelAt(event->pos());
            textureViewer->pin(texel.x(), texel.y());
            return;
        }
        if (event->button() == Qt::LeftButton)
            grab = event->pos();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons() & Qt::LeftButton) {
            userZoomed = true;
            offset += QPointF(event->pos() - grab);
            // The grab point moves along, so each event adds only the step since the last one.
            grab = event->pos();
            update();
        }
        // Taken after the pan, so the probe sees the texel now under the cursor.
        const QPoint texel = texelAt(event->pos());
        textureViewer->probe(texel.x(), texel.y());
    }

private:
    QTTextureViewer* textureViewer;
    QPoint grab;
};

QTTextureViewer::QTTextureViewer(const std::string& textureName, QWidget* parent)
    : QDockWidget(QString::fromStdString(textureName), parent)
    , name(textureName)
{
    setObjectName(QString::fromStdString("texture viewer " + textureName));
    auto* content = new QWidget(this);
    auto* grid = new QGridLayout(content);
    channelBox = new QComboBox(content);
    channelBox->addItems({"RGBA", "R", "G", "B", "A", "depth"});
    autoBox = new QCheckBox(tr("auto"), content);
    autoBox->setChecked(true);
    lowBox = new QDoubleSpinBox(content);
    highBox = new QDoubleSpinBox(content);
    for (QDoubleSpinBox* box : {lowBox, highBox}) {
        box->setDecimals(6);
        box->setRange(-1.0e9, 1.0e9);
        box->setSingleStep(0.1);
        // Auto is checked before its signal is connected, so the boxes have to be disabled here by
        // hand.
        box->setEnabled(false);
    }
    highBox->setValue(1.0);
    exposureBox = new QDoubleSpinBox(content);
    exposureBox->setRange(-20.0, 20.0);
    exposureBox->setSingleStep(0.5);
    exposureBox->setDecimals(1);
    exposureBox->setSuffix(tr(" stops"));
    saveButton = new QPushButton(tr("save as"), content);
    probeLabel = new QLabel(tr("probe: move the cursor over the texture"), content);
    probeLabel->setObjectName("probe");
    probeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    imageView = new QTTextureView(this);

    grid->addWidget(new QLabel(tr("channel"), content), 0, 0);
    grid->addWidget(channelBox, 0, 1);
    grid->addWidget(autoBox, 0, 2);
    grid->addWidget(new QLabel(tr("range"), content), 1, 0);
    grid->addWidget(lowBox, 1, 1);
    grid->addWidget(highBox, 1, 2);
    grid->addWidget(new QLabel(tr("exposure"), content), 2, 0);
    grid->addWidget(exposureBox, 2, 1);
    grid->addWidget(saveButton, 2, 2);
    grid->addWidget(imageView, 3, 0, 1, 3);
    grid->addWidget(probeLabel, 4, 0, 1, 3);
    grid->setRowStretch(3, 1);
    setWidget(content);

    // Connected only after the starting values are set and the view exists, because remap() uses
    // imageView.
    connect(channelBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { remap(); });
    connect(autoBox, &QCheckBox::toggled, this, [this](bool on) {
        lowBox->setEnabled(!on);
        highBox->setEnabled(!on);
        remap();
    });
    for (QDoubleSpinBox* box : {lowBox, highBox, exposureBox})
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { remap(); });
    connect(saveButton, &QPushButton::clicked, this, &QTTextureViewer::askSaveAs);

    // Follows the viewer: a new picture is read once per drawn frame.
    new FrameFollower(this, [this] { refresh(); });
    // Shows the texture at once instead of waiting for the next drawn frame.
    refresh();
}

bool QTTextureViewer::refresh()
{
    // Looked up by name on each read, so no pointer is kept to a texture the registry may have
    // replaced meanwhile.
    Texture* texture = TextureRegistry::instance().find(name);
    std::vector<float> read;
    bool ok = false;
    if (texture) {
        Platform::ScopedGLContext context;
        ok = context.isValid() && readTexels(*texture, read);
    }
    if (!ok) {
        // Only the title changes on failure; the last texels read stay visible and can still be
        // probed and saved.
        setWindowTitle(QString::fromStdString(name) + tr(" (not readable)"));
        return false;
    }
    // A width of 0 means nothing was read yet, so this has to be noted before width is
    // overwritten. Only the first reading fits the view; later ones keep its zoom and offset.
    const bool first = width == 0;
    width = texture->width();
    height = texture->height();
    values.swap(read);
    setWindowTitle(QString::fromStdString(name) + QString(" %1 x %2").arg(width).arg(height));
    remap();
    if (first && !imageView->userZoomed)
        imageView->fit();
    // The probe follows the texture under a still cursor.
    if (probed)
        probe(probedTexel.x(), probedTexel.y());
    return true;
}

ChannelMapping QTTextureViewer::mapping() const
{
    ChannelMapping m;
    // The combo box index is the enum value, so the items added in the constructor must keep the
    // order of ViewerChannel.
    m.channel = static_cast<ViewerChannel>(channelBox->currentIndex());
    m.exposure = static_cast<float>(exposureBox->value());
    if (autoBox->isChecked()) {
        channelRange(values, m.channel, m.low, m.high);
    } else {
        m.low = static_cast<float>(lowBox->value());
        m.high = static_cast<float>(highBox->value());
    }
    return m;
}

void QTTextureViewer::remap()
{
    const ChannelMapping m = mapping();
    if (autoBox->isChecked()) {
        // Shows the range in use; the boxes are disabled, their signals harmless.
        const QSignalBlocker blockLow(lowBox);
        // An unblocked setValue() would call remap() again from within itself.
        const QSignalBlocker blockHigh(highBox);
        lowBox->setValue(m.low);
        highBox->setValue(m.high);
    }
    // Uses the range in m and not the boxes' values, which are rounded to six decimals and limited
    // to their own range.
    shown = mapTexels(values, width, height, m);
    imageView->update();
}

void QTTextureViewer::setChannel(ViewerChannel channel) { channelBox->setCurrentIndex(static_cast<int>(channel)); }

void QTTextureViewer::setRange(float low, float high)
{
    // Auto goes off first, since with it on remap() would overwrite the given limits with the
    // measured ones.
    autoBox->setChecked(false);
    // Blocking low avoids a mapping with the new low and the old high.
    const QSignalBlocker blockLow(lowBox);
    lowBox->setValue(low);
    highBox->setValue(high);
    // Still needed when high keeps its value, because then the box sends no signal.
    remap();
}

void QTTextureViewer::setAutoRange(bool on) { autoBox->setChecked(on); }

void QTTextureViewer::setExposure(float stops) { exposureBox->setValue(stops); }

// The image's top-left at the view's top-left.
void QTTextureViewer::setZoom(double factor)
{
    // Set so that a later resize or first reading doesn't refit. With offset and anchor both at
    // the origin, zoomAbout() leaves the offset at zero.
    imageView->userZoomed = true;
    imageView->offset = QPointF();
    imageView->zoomAbout(QPointF(0, 0), factor);
}

double QTTextureViewer::zoom() const { return imageView->zoom; }

QWidget* QTTextureViewer::view() const { return imageView; }

QString QTTextureViewer::probe(int x, int y)
{
    probed = true;
    // Remembered even when outside, so that refresh() repeats the probe on the next reading, whose
    // size may differ.
    probedTexel = QPoint(x, y);
    if (x < 0 || y < 0 || x >= width || y >= height) {
        probeLabel->setText(tr("probe: outside the texture"));
        return probeLabel->text();
    }
    // Rows are stored bottom up, as y counts. In a texture 8 wide, texel (3, 2) starts at float (2
    // * 8 + 3) * 4 = 76. The label shows these raw values, untouched by range and exposure.
    const float* t = values.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    probeLabel->setText(
        QString("x %1 y %2: R %3 G %4 B %5 A %6")
            .arg(x)
            .arg(y)
            .arg(exactFloatText(t[0]), exactFloatText(t[1]), exactFloatText(t[2]), exactFloatText(t[3])));
    return probeLabel->text();
}

QString QTTextureViewer::probeText() const { return probeLabel->text(); }

void QTTextureViewer::pin(int x, int y)
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    // Probed first, so the label already shows the pinned texel when the signal's receivers run.
    probe(x, y);
    emit texelPinned(name, x, y, width, height);
}

bool QTTextureViewer::saveAs(const QString& path)
{
    if (values.empty())
        return false;
    // The text after the last dot, in lower case, picks the format: "a.PFM" is written as PFM.
    const QString suffix = path.section('.', -1).toLower();
    const std::string file = path.toLocal8Bit().toStdString();
    if (suffix == "pfm")
        return writePFM(file, width, height, values.data());
    if (suffix == "exr")
        return writeEXR(file, width, height, values.data());
    // Any other suffix gets the mapped 8-bit image as shown, with channel, range and exposure
    // applied, while the two float formats above store the texels as read.
    return writePngImage(file, shown);
}

void QTTextureViewer::askSaveAs()
{
    const QString path =
        Dialogs::askSaveFileName(this, tr("save as"), QString::fromStdString(name) + ".png",
                                 tr("PNG, 8-bit as shown (*.png);;PFM, float (*.pfm);;OpenEXR, float (*.exr)"));
    // An empty path means the dialog was cancelled and is no failure. "Could not" is one of the
    // wordings that classifyLogLine() ranks as an error.
    if (!path.isEmpty() && !saveAs(path))
        std::fprintf(stderr, "Could not write %s\n", path.toLocal8Bit().constData());
}

} // namespace Kavren
