/*
 * Compares two pictures, each read from a registered texture or drawn by a named pipeline, and
 * shows them split by a wipe line or as a scaled difference. compare() fills a and b through
 * read(), works out the error figures and ends in recompose(), which builds the image in shown
 * that QTCompareView paints. Mode, scale and wipe changes go straight to recompose(), so they
 * reuse the pixels already held and leave the figures alone. The view reads the dock's private
 * state as a friend and hands mouse positions back through setWipe().
 */
#include <GL/glew.h>

#include "panels/QTCompareWidget.h"

#include "render/ImageMetrics.h"

#include "gpu/TextureRegistry.h"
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

namespace Kavren {

// One channel of interleaved RGB values.
std::vector<float> channel(const ComparedImage& image, int c)
{
    // Takes one float in three starting at c, which must be 0, 1 or 2: {r0, g0, b0, r1, g1, b1}
    // with c = 1 gives {g0, g1}.
    std::vector<float> out(image.rgb.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = image.rgb[3 * i + static_cast<std::size_t>(c)];
    return out;
}

// Shows the composed picture scaled to fit; a left drag moves the wipe line.
class QTCompareView : public QWidget {
public:
    explicit QTCompareView(QTCompareWidget* owner)
        : QWidget(owner)
        , compare(owner)
    {
        setMinimumSize(400, 300);
    }

    // The smaller ratio keeps the whole picture visible in its proportions, and the space left
    // over becomes equal margins. An 800x400 picture in a 400x300 view gets min(0.5, 0.75) = 0.5,
    // so it is 400x200 with its top left at (0, 50). Painting and dragging both use this
    // rectangle, which keeps the line under the mouse.
    QRectF target() const
    {
        const QImage& image = compare->shown;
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
        if (compare->modeBox->currentIndex() == QTCompareWidget::Wipe) {
            const double x = area.left() + area.width() * compare->wipeAt;
            painter.setPen(QPen(Qt::yellow, 2));
            painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        }
    }
    void mousePressEvent(QMouseEvent* event) override { drag(event); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // A move event has no button that caused it, so the held buttons are tested instead.
        if (event->buttons() & Qt::LeftButton)
            drag(event);
    }

private:
    void drag(QMouseEvent* event)
    {
        const QRectF area = target();
        // Inverts the mapping used in paintEvent(): with the picture's left edge at 50 and a width
        // of 400, x = 150 gives 0.25. Positions in the margins fall outside 0 to 1 and are clamped
        // by setWipe(). Without a picture the width is 0, and the test avoids dividing by it.
        if (area.width() > 0)
            compare->setWipe((event->pos().x() - area.left()) / area.width());
    }

    QTCompareWidget* compare;
};

QTCompareWidget::QTCompareWidget(QWidget* parent)
    : QDockWidget(tr("Compare"), parent)
{
    setObjectName("Compare");
    auto* content = new QWidget(this);
    auto* grid = new QGridLayout(content);
    sourceA = new QComboBox(content);
    sourceB = new QComboBox(content);
    modeBox = new QComboBox(content);
    // The items must stay in the order of the Mode enum, because the index is compared with its
    // values and set from them directly.
    modeBox->addItems({tr("wipe"), tr("difference")});
    scaleBox = new QDoubleSpinBox(content);
    scaleBox->setRange(0.01, 10000.0);
    scaleBox->setValue(1.0);
    scaleBox->setPrefix(tr("× "));
    auto* compareButton = new QPushButton(tr("compare"), content);
    figuresLabel = new QLabel(content);
    figuresLabel->setObjectName("figures");
    view = new QTCompareView(this);
    grid->addWidget(new QLabel("A", content), 0, 0);
    grid->addWidget(sourceA, 0, 1);
    grid->addWidget(new QLabel("B", content), 1, 0);
    grid->addWidget(sourceB, 1, 1);
    grid->addWidget(modeBox, 2, 0);
    grid->addWidget(scaleBox, 2, 1);
    grid->addWidget(compareButton, 3, 1);
    grid->addWidget(view, 4, 0, 1, 2);
    grid->addWidget(figuresLabel, 5, 0, 1, 2);
    grid->setRowStretch(4, 1);
    setWidget(content);
    connect(compareButton, &QPushButton::clicked, this, [this] { compareChosen(); });
    // Connected only after view exists: recompose() calls view->update(), and the range and value
    // set on scaleBox above would already have triggered it.
    connect(modeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { recompose(); });
    connect(scaleBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { recompose(); });
}

void QTCompareWidget::fillSources()
{
    QStringList sources;
    for (const auto& entry : PipelineRegistry::instance())
        sources << "pipeline: " + QString::fromStdString(entry.first);
    for (const auto& entry : TextureRegistry::instance())
        if (!entry.first.empty())
            sources << "texture: " + QString::fromStdString(entry.first);
    for (QComboBox* box : {sourceA, sourceB}) {
        // Clearing the box loses its selection, so the text is looked up again in the new list. If
        // that entry is gone, the box stays on the first one.
        const QString kept = box->currentText();
        box->clear();
        box->addItems(sources);
        box->setCurrentText(kept);
    }
}

void QTCompareWidget::setSources(const QString& first, const QString& second)
{
    sourceA->setCurrentText(first);
    sourceB->setCurrentText(second);
}

// Both branches deliver three floats per pixel with the top row first. A false return leaves image
// empty, which recompose() relies on to blank the view. Pipeline pictures arrive as steps of
// 1/255, while texture values are copied without clamping.
bool QTCompareWidget::read(const QString& source, ComparedImage& image)
{
    image = ComparedImage();
    if (source.startsWith("texture: ")) {
        // The offset is the length of the "texture: " prefix; the pipeline branch below skips its
        // own ten characters in the same way.
        Texture* texture = TextureRegistry::instance().find(source.mid(9).toStdString());
        std::vector<float> rgba;
        {
            // The context is held only for the read-back and released before the copy loop. The
            // tests run left to right, so a null texture is never dereferenced.
            Platform::ScopedGLContext context;
            if (!texture || !context.isValid() || !readTexels(*texture, rgba))
                return false;
        }
        image.width = texture->getWidth();
        image.height = texture->getHeight();
        image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        // Flips the rows and drops the fourth value of each texel: at a height of 4, output row 0
        // comes from row 3 of rgba.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c)
                    image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3 + c] =
                        rgba[(static_cast<std::size_t>(image.height - 1 - y) * image.width + x) * 4 + c];
        return true;
    }
    // Calling an empty std::function throws, so a pipeline source simply fails until a renderer
    // has been set.
    if (source.startsWith("pipeline: ") && render) {
        const QImage picture = render(source.mid(10).toStdString()).convertToFormat(QImage::Format_RGB32);
        if (picture.isNull())
            return false;
        image.width = picture.width();
        image.height = picture.height();
        image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const QRgb p = picture.pixel(x, y);
                image.rgb.push_back(qRed(p) / 255.0f);
                image.rgb.push_back(qGreen(p) / 255.0f);
                image.rgb.push_back(qBlue(p) / 255.0f);
            }
        return true;
    }
    return false;
}

bool QTCompareWidget::compare(const QString& first, const QString& second)
{
    // When the first read fails the second is skipped and b keeps its earlier pixels. They are not
    // shown, because a is then empty.
    const bool ok = read(first, a) && read(second, b) && a.width == b.width && a.height == b.height;
    // Reset before anything is computed, so a refused comparison reports -1 and not the figures of
    // the previous pair.
    rmseValue = psnrValue = ssimValue = -1.0;
    if (ok && !a.rgb.empty()) {
        // RMSE and PSNR over every value of the three channels (an image of
        // three values per pixel); SSIM of the first channel, where occlusion
        // passes keep their visibility.
        const ImageMetrics all = compareImages(a.rgb.data(), b.rgb.data(), nullptr, a.width * 3, a.height);
        const std::vector<float> ra = channel(a, 0), rb = channel(b, 0);
        rmseValue = all.rmse;
        psnrValue = all.psnr;
        ssimValue = compareImages(ra.data(), rb.data(), nullptr, a.width, a.height).ssim;
    }
    if (!ok)
        figuresLabel->setText(tr("The two cannot be compared (missing, or of different sizes)."));
    else
        figuresLabel->setText(QString("RMSE %1   SSIM (R) %2   PSNR %3")
                                  .arg(rmseValue, 0, 'g', 6)
                                  .arg(ssimValue, 0, 'f', 4)
                                  .arg(std::isinf(psnrValue) ? QString("inf (identical)")
                                                             : QString::number(psnrValue, 'f', 2) + " dB"));
    // Also runs after a failure, so that the old picture disappears along with its figures.
    recompose();
    return ok;
}

bool QTCompareWidget::compareChosen() { return compare(sourceA->currentText(), sourceB->currentText()); }

void QTCompareWidget::setMode(Mode mode) { modeBox->setCurrentIndex(mode); }
void QTCompareWidget::setScale(double scale) { scaleBox->setValue(scale); }

void QTCompareWidget::setWipe(double fraction)
{
    wipeAt = std::min(1.0, std::max(0.0, fraction));
    recompose();
}

QImage QTCompareWidget::composed() const { return shown; }

void QTCompareWidget::recompose()
{
    // The sizes are tested again here because the mode, scale and wipe controls call this without
    // compare(), possibly before a first comparison or after a refused one.
    if (a.rgb.empty() || a.width != b.width || a.height != b.height) {
        shown = QImage();
        view->update();
        return;
    }
    shown = QImage(a.width, a.height, QImage::Format_RGB32);
    const bool difference = modeBox->currentIndex() == Difference;
    const double scale = scaleBox->value();
    // First column taken from B. With a width of 5 and wipeAt 0.5, 2.5 rounds to 3, so columns 0
    // to 2 show A and 3 to 4 show B. A fraction of 0 shows only B, and 1 only A.
    const int split = static_cast<int>(std::lround(wipeAt * a.width));
    // Clamping comes before the conversion because qRgb() keeps just the low 8 bits, and a larger
    // value would wrap to a wrong colour. A difference of 0.02 at scale 10 becomes 0.2 and gives
    // 51, while 0.2 at scale 10 saturates at 255.
    auto byte = [](double v) { return static_cast<int>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); };
    for (int y = 0; y < a.height; ++y) {
        // Format_RGB32 stores one 32-bit QRgb per pixel, which is what allows writing the scan
        // line through this pointer.
        QRgb* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < a.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
            double v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = difference ? std::fabs(double(a.rgb[i + c]) - b.rgb[i + c]) * scale
                                  : (x < split ? a.rgb[i + c] : b.rgb[i + c]);
            line[x] = qRgb(byte(v[0]), byte(v[1]), byte(v[2]));
        }
    }
    view->update();
}

} // namespace Kavren
