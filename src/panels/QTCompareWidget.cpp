/*
 * Compares two pictures taken from registered textures or from frames that pipelines render on
 * demand, and shows the result with error figures. A comparison copies both sources into float RGB
 * images in main memory, checks that their sizes agree, computes the figures and the FLIP values
 * once, and then composes the displayed picture. Changing the mode, the scale or the wipe position
 * only composes again from those stored copies, so nothing is rendered or read back until the next
 * comparison. The view paints the composed picture and turns mouse positions back into a wipe
 * fraction. Images and masks are kept top row first, while texture read-back delivers the bottom
 * row first and is flipped on the way in.
 */
#include <GL/glew.h>

#include "panels/QTCompareWidget.h"

#include "render/FalseColour.h"
#include "render/ImageMetrics.h"

#include "gpu/TextureRegistry.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "platform/GLContext.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Kavren {

namespace {

// One channel of interleaved RGB values.
std::vector<float> channel(const ComparedImage& image, int c)
{
    std::vector<float> out(image.rgb.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = image.rgb[3 * i + static_cast<std::size_t>(c)];
    return out;
}

// Always entry 0 of the texture list: read() takes index 0 as the viewer's picture and any higher
// index as a texture name.
const char* const finalImage = "(final image)";

// Level 0 of a registered 2-D texture as RGBA floats, rows bottom first
// (arrays and cube maps refused by the checked read-back).
bool readRgba(const std::string& name, int& width, int& height, std::vector<float>& rgba)
{
    // The read-back needs a current GL context, so the scope object has to outlive the
    // readTexture2D call below.
    Platform::ScopedGLContext context;
    TexelImage image;
    std::string error;
    if (!context.isValid() || !readTexture2D(name, image, error))
        return false;
    width = image.width;
    height = image.height;
    rgba = std::move(image.rgba);
    return true;
}

// The texture's red, green and blue, rows top first.
bool readTextureImage(const std::string& name, ComparedImage& image)
{
    std::vector<float> rgba;
    if (!readRgba(name, image.width, image.height, rgba))
        return false;
    // Flips the rows and drops alpha in one pass: with a height of 4, output row 0 comes from
    // input row 3, and the stride goes from 4 floats to 3.
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3 + c] =
                    rgba[(static_cast<std::size_t>(image.height - 1 - y) * image.width + x) * 4 + c];
    return true;
}

// kavren-render's mask: the pipeline's G-buffer position with w > 0, rows
// top first; empty when there is none of that size.
std::vector<unsigned char> geometryOf(const Pipeline* pipeline, int width, int height)
{
    // An empty result means "no mask", which callers take as measuring all pixels; it is not an
    // error.
    if (!pipeline || !pipeline->getReferenceSource().declared())
        return {};
    int w = 0, h = 0;
    std::vector<float> positions;
    // A mask of another size could not be indexed by the picture's pixels, so it is refused rather
    // than scaled.
    if (!readRgba(pipeline->getReferenceSource().position, w, h, positions) || w != width || h != height)
        return {};
    // The mask has one entry per pixel in the read-back's bottom-up order; the loop below reverses
    // whole rows to match the top-first pictures.
    const std::vector<unsigned char> bottomUp = geometryMask(positions);
    std::vector<unsigned char> out(bottomUp.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(bottomUp.begin() + std::size_t(h - 1 - y) * w, w, out.begin() + std::size_t(y) * w);
    return out;
}

} // namespace

// Shows the composed picture scaled to fit; a left drag moves the wipe line.
class QTCompareView : public QWidget {
public:
    explicit QTCompareView(QTCompareWidget* owner)
        : QWidget(owner)
        , compare(owner)
    {
        setMinimumSize(400, 300);
    }

    // The rectangle the picture fills in widget coordinates, with its aspect ratio kept and
    // centred. A 1600 x 900 picture in an 800 x 600 view gets scale min(0.5, 0.67) = 0.5, so it is
    // 800 x 450 at (0, 75). Painting and dragging both use it, which keeps the line under the
    // mouse.
    QRectF target() const
    {
        const QImage& image = compare->shown;
        // With nothing composed the empty rectangle stops both painting and dragging, and the
        // divisions below never see a zero image size.
        if (image.isNull())
            return QRectF();
        const double scale = std::min(double(width()) / image.width(), double(height()) / image.height());
        const QSizeF size(image.width() * scale, image.height() * scale);
        return QRectF(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(60, 60, 60));
        const QRectF area = target();
        if (area.isNull())
            return;
        painter.drawImage(area, compare->shown);
        // The line is painted over the widget and not into the picture, so composed() returns the
        // image without it.
        if (compare->modeBox->currentIndex() == QTCompareWidget::Wipe) {
            const double x = area.left() + area.width() * compare->wipeAt;
            painter.setPen(QPen(Qt::yellow, 2));
            painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        }
    }
    void mousePressEvent(QMouseEvent* event) override { drag(event); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // A move event reports no single causing button, so the set of held buttons is tested
        // instead.
        if (event->buttons() & Qt::LeftButton)
            drag(event);
    }

private:
    void drag(QMouseEvent* event)
    {
        const QRectF area = target();
        // The width check avoids a division by zero when no picture is shown. Positions beside the
        // picture give fractions below 0 or above 1, which setWipe clamps.
        if (area.width() > 0)
            compare->setWipe((event->pos().x() - area.left()) / area.width());
    }

    QTCompareWidget* compare;
};

// The signals are connected last: filling the boxes changes their values, and recompose() needs
// the view to exist. The texture and pixel choices have no connection, so they take effect at the
// next comparison.
QTCompareWidget::QTCompareWidget(QWidget* parent)
    : QDockWidget(tr("Compare"), parent)
{
    setObjectName("Compare");
    auto* content = new QWidget(this);
    auto* grid = new QGridLayout(content);
    sourceA = new QComboBox(content);
    sourceB = new QComboBox(content);
    modeBox = new QComboBox(content);
    // The entries must stay in the order of the Mode enum, because the index is used as the mode.
    modeBox->addItems({tr("wipe"), tr("difference"), tr("|A - B| map"), tr("A - B map"), tr("FLIP map")});
    textureBox = new QComboBox(content);
    textureBox->setToolTip(tr("What a pipeline source shows: its final image, or this texture after its frame"));
    textureBox->addItem(finalImage);
    pixelsBox = new QComboBox(content);
    // Index 0 means geometry pixels; compare() and setAllPixels() rely on this order.
    pixelsBox->addItems({tr("geometry pixels"), tr("all pixels")});
    scaleBox = new QDoubleSpinBox(content);
    // The lower bound above zero keeps 1 / scale finite when the maps are composed.
    scaleBox->setRange(0.01, 10000.0);
    scaleBox->setValue(1.0);
    scaleBox->setPrefix(tr("× "));
    auto* compareButton = new QPushButton(tr("compare"), content);
    figuresLabel = new QLabel(content);
    figuresLabel->setObjectName("figures");
    // Built with the dock as parent because the view reads its members; adding it to the grid then
    // moves it under the content widget.
    view = new QTCompareView(this);
    grid->addWidget(new QLabel("A", content), 0, 0);
    grid->addWidget(sourceA, 0, 1);
    grid->addWidget(new QLabel("B", content), 1, 0);
    grid->addWidget(sourceB, 1, 1);
    grid->addWidget(new QLabel(tr("pipelines show"), content), 2, 0);
    grid->addWidget(textureBox, 2, 1);
    grid->addWidget(new QLabel(tr("figures over"), content), 3, 0);
    grid->addWidget(pixelsBox, 3, 1);
    grid->addWidget(modeBox, 4, 0);
    grid->addWidget(scaleBox, 4, 1);
    grid->addWidget(compareButton, 5, 1);
    grid->addWidget(view, 6, 0, 1, 2);
    grid->addWidget(figuresLabel, 7, 0, 1, 2);
    grid->setRowStretch(6, 1);
    figuresLabel->setWordWrap(true);
    setWidget(content);
    connect(compareButton, &QPushButton::clicked, this, [this] { compareChosen(); });
    connect(modeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { recompose(); });
    connect(scaleBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { recompose(); });
}

void QTCompareWidget::fillSources()
{
    // Rebuilds the lists but keeps each selection by its text. A selection that has disappeared
    // falls back to the first entry, since setCurrentText ignores unknown text on a box that is
    // not editable.
    QStringList sources;
    for (const auto& entry : PipelineRegistry::instance())
        sources << "pipeline: " + QString::fromStdString(entry.first);
    for (const auto& entry : TextureRegistry::instance())
        if (!entry.first.empty())
            sources << "texture: " + QString::fromStdString(entry.first);
    for (QComboBox* box : {sourceA, sourceB}) {
        const QString kept = box->currentText();
        box->clear();
        box->addItems(sources);
        box->setCurrentText(kept);
    }
    const QString kept = textureBox->currentText();
    textureBox->clear();
    textureBox->addItem(finalImage);
    for (const auto& entry : TextureRegistry::instance())
        if (!entry.first.empty())
            textureBox->addItem(QString::fromStdString(entry.first));
    textureBox->setCurrentText(kept);
}

void QTCompareWidget::setSources(const QString& first, const QString& second)
{
    sourceA->setCurrentText(first);
    sourceB->setCurrentText(second);
}

void QTCompareWidget::setPipelineTexture(const QString& texture)
{
    if (texture.isEmpty()) {
        textureBox->setCurrentIndex(0);
        return;
    }
    // Setting an unlisted text would leave the selection unchanged, so the name is added first.
    // This allows choosing a texture that is not registered yet; whether it can be read is decided
    // in read().
    if (textureBox->findText(texture) < 0)
        textureBox->addItem(texture);
    textureBox->setCurrentText(texture);
}

void QTCompareWidget::setAllPixels(bool all) { pixelsBox->setCurrentIndex(all ? 1 : 0); }

bool QTCompareWidget::read(const QString& source, ComparedImage& image, std::vector<unsigned char>& geometry,
                           QString& problem)
{
    // Starts from empty outputs so that a failed read leaves no picture or mask of an earlier
    // comparison.
    image = ComparedImage();
    geometry.clear();
    if (source.startsWith("texture: ")) {
        // 9 is the length of "texture: "; the pipeline branch below skips the 10 characters of
        // "pipeline: ".
        const std::string name = source.mid(9).toStdString();
        const Pipeline* current = PipelineRegistry::instance().current();
        // A non-empty result is the reason the texture cannot be used, and becomes the message
        // shown to the user.
        const std::string unwritten = unwrittenTexture(current, name);
        if (!unwritten.empty()) {
            problem = QString::fromStdString(unwritten) + ".";
            return false;
        }
        if (!readTextureImage(name, image)) {
            problem = tr("There is no texture %1.").arg(QString::fromStdString(name));
            return false;
        }
        // A plain texture names no pipeline, so the current one supplies the mask; without a
        // current pipeline the mask stays empty.
        geometry = geometryOf(current, image.width, image.height);
        return true;
    }
    // Without a renderer set, a pipeline source falls through to the message at the end.
    if (source.startsWith("pipeline: ") && render) {
        const std::string name = source.mid(10).toStdString();
        // The frame is drawn even when a texture was chosen, because that texture and the G-buffer
        // must hold this pipeline's results before they are read below.
        const QImage picture = render(name).convertToFormat(QImage::Format_RGB32);
        if (picture.isNull()) {
            problem = tr("Pipeline \"%1\" drew no picture.").arg(QString::fromStdString(name));
            return false;
        }
        const Pipeline* pipeline = PipelineRegistry::instance().find(name);
        if (textureBox->currentIndex() > 0) {
            // The texture as this pipeline's frame left it.
            const std::string texture = textureBox->currentText().toStdString();
            const std::string unwritten = unwrittenTexture(pipeline, texture);
            if (!unwritten.empty() || !readTextureImage(texture, image)) {
                problem = unwritten.empty() ? tr("There is no texture %1.").arg(textureBox->currentText())
                                            : QString::fromStdString(unwritten) + ".";
                return false;
            }
            geometry = geometryOf(pipeline, image.width, image.height);
            return true;
        }
        image.width = picture.width();
        image.height = picture.height();
        // QImage rows already run top first, so no flip is needed here. Bytes become fractions of
        // 255, for example 51 becomes 0.2.
        image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const QRgb p = picture.pixel(x, y);
                image.rgb.push_back(qRed(p) / 255.0f);
                image.rgb.push_back(qGreen(p) / 255.0f);
                image.rgb.push_back(qBlue(p) / 255.0f);
            }
        geometry = geometryOf(pipeline, image.width, image.height);
        return true;
    }
    problem = tr("Nothing to read for %1.").arg(source);
    return false;
}

bool QTCompareWidget::compare(const QString& first, const QString& second)
{
    QString problem;
    std::vector<unsigned char> maskA, maskB;
    // The order matters when both sources are pipelines: A is copied out of GL before B renders
    // and may overwrite the same textures. If A fails, B is not read and the message is A's.
    bool ok = read(first, a, maskA, problem) && read(second, b, maskB, problem);
    if (ok && (a.width != b.width || a.height != b.height)) {
        problem = tr("The two are of different sizes (%1 x %2, %3 x %4).")
                      .arg(a.width)
                      .arg(a.height)
                      .arg(b.width)
                      .arg(b.height);
        ok = false;
    }
    // Resets every figure before the success check, so a failed comparison reports -1 and not the
    // previous values.
    rmseValue = psnrValue = ssimValue = flipValue = -1.0;
    pixelCount = 0;
    masked = false;
    mask.clear();
    flipValues.clear();
    if (ok && !a.rgb.empty()) {
        // The G-buffer of A's pipeline (B's when A's has none of that size).
        const bool geometry = pixelsBox->currentIndex() == 0;
        // Both pictures have the same size by now, so either mask fits both. An empty mask, by
        // choice or for lack of a G-buffer, means all pixels are measured.
        mask = geometry ? (!maskA.empty() ? maskA : maskB) : std::vector<unsigned char>();
        masked = !mask.empty();
        const std::vector<float> ra = channel(a, 0), rb = channel(b, 0);
        // A null mask pointer selects all pixels. Only the red channel is measured, so pictures
        // differing just in green or blue give the figures of identical ones.
        const ImageMetrics m = compareImages(ra.data(), rb.data(), masked ? mask.data() : nullptr, a.width, a.height);
        // Kept so that switching to the FLIP map or changing the scale does not compute it again.
        // It covers the whole picture; the mask is applied when colouring.
        flipValues = flipMap(ra.data(), rb.data(), a.width, a.height);
        rmseValue = m.rmse;
        psnrValue = m.psnr;
        ssimValue = m.ssim;
        flipValue = m.flip;
        pixelCount = m.pixels;
    }
    if (!ok) {
        // Clearing both images makes recompose() blank the view instead of showing half of a
        // failed pair.
        a = b = ComparedImage();
        figuresLabel->setText(problem.isEmpty() ? tr("The two cannot be compared.") : problem);
    } else {
        // Tells an all-pixel result the user asked for from one that came about because no mask of
        // this size was found.
        const QString over = masked ? tr("over %1 geometry pixels").arg(pixelCount)
                             : pixelsBox->currentIndex() == 0
                                 ? tr("over all %1 pixels (no G-buffer of this size)").arg(pixelCount)
                                 : tr("over all %1 pixels").arg(pixelCount);
        // PSNR is infinite when the measured pixels are equal, so that case gets words instead of
        // a number.
        figuresLabel->setText(
            QString("RMSE %1   SSIM %2   FLIP %3   PSNR %4   (R channel %5)")
                .arg(rmseValue, 0, 'g', 6)
                .arg(ssimValue, 0, 'f', 4)
                .arg(flipValue, 0, 'f', 4)
                .arg(std::isinf(psnrValue) ? QString("inf (identical)") : QString::number(psnrValue, 'f', 2) + " dB")
                .arg(over));
    }
    recompose();
    return ok;
}

bool QTCompareWidget::compareChosen() { return compare(sourceA->currentText(), sourceB->currentText()); }

// Goes through the box, whose change signal composes again; setting the mode already shown does
// nothing.
void QTCompareWidget::setMode(Mode mode) { modeBox->setCurrentIndex(mode); }
// The spin box limits the value to 0.01 to 10000 before its signal composes again.
void QTCompareWidget::setScale(double scale) { scaleBox->setValue(scale); }

void QTCompareWidget::setWipe(double fraction)
{
    // Clamped so the split column stays inside the picture: a drag to 1.3 gives 1.0, which shows
    // only A.
    wipeAt = std::min(1.0, std::max(0.0, fraction));
    recompose();
}

QImage QTCompareWidget::composed() const { return shown; }

void QTCompareWidget::recompose()
{
    // Also reached before the first comparison, when a mode or scale change finds no images yet.
    if (a.rgb.empty() || a.width != b.width || a.height != b.height) {
        shown = QImage();
        view->update();
        return;
    }
    const int mode = modeBox->currentIndex();
    const double scale = scaleBox->value();
    if (mode >= AbsoluteMap) {
        // False colour over the scale's range: x 4 shows |A - B| up to 0.25.
        ErrorMap map;
        map.kind = mode == AbsoluteMap ? ErrorMapKind::Absolute
                   : mode == SignedMap ? ErrorMapKind::Signed
                                       : ErrorMapKind::Flip;
        map.limit = 1.0 / scale;
        const std::vector<float> ra = channel(a, 0), rb = channel(b, 0);
        // FLIP values come from the last comparison, while the two difference maps are computed
        // here; the last argument chooses |A - B| over the signed A - B.
        const std::vector<float> values = mode == FlipMap ? flipValues : differenceOf(ra, rb, mode == AbsoluteMap);
        const FloatImage image = falseColourImage(values, masked ? mask.data() : nullptr, a.width, a.height, map);
        shown = QImage(image.width, image.height, QImage::Format_RGB32);
        for (int y = 0; y < image.height; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
            for (int x = 0; x < image.width; ++x) {
                const Vec4f& t = image.texels[std::size_t(y) * image.width + x];
                // Adding 0.5 before the cut to int rounds to the nearest byte: 0.5 gives 128.0 and
                // so 128.
                line[x] = qRgb(int(t.x * 255.0f + 0.5f), int(t.y * 255.0f + 0.5f), int(t.z * 255.0f + 0.5f));
            }
        }
        // The caption travels inside the image, so whoever takes composed() can read it with
        // QImage's text().
        shown.setText("caption", QString::fromStdString(map.caption()));
        view->update();
        return;
    }
    // A new QImage starts uninitialised, which is fine because the loops below write every pixel.
    // Copies handed out earlier by composed() keep their own pixels.
    shown = QImage(a.width, a.height, QImage::Format_RGB32);
    const bool difference = mode == Difference;
    // The first column taken from B. A width of 5 at 0.5 gives 2.5, rounded to 3, so columns 0 to
    // 2 show A; a wipe of 0 shows only B.
    const int split = static_cast<int>(std::lround(wipeAt * a.width));
    // Float textures may hold values outside 0 to 1, and a scaled difference can exceed 1, so
    // values are clamped before becoming bytes.
    auto byte = [](double v) { return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); };
    for (int y = 0; y < a.height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < a.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
            double v[3];
            // The scale affects only the difference: 0.75 against 0.5 at scale 2 gives 0.5, stored
            // as 128. The wipe shows the values unscaled.
            for (int c = 0; c < 3; ++c)
                v[c] = difference ? std::fabs(double(a.rgb[i + c]) - b.rgb[i + c]) * scale
                                  : (x < split ? a.rgb[i + c] : b.rgb[i + c]);
            line[x] = qRgb(byte(v[0]), byte(v[1]), byte(v[2]));
        }
    }
    view->update();
}

} // namespace Kavren
