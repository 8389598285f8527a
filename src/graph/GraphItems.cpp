/*
 * Places and paints the boxes of the pipeline graph and picks readable colours for their labels. A
 * pass node gets its ports from setPass, which reads the GPU program named like the pass; moveTo
 * then lines them up on the box's edges, and draw paints the box first and the ports over it. The
 * texture wired to an input is held both in the port and in the program: connectInput writes to
 * both, refreshInputs copies from the program to the ports.
 */
#include "graph/GraphItems.h"

#include "gpu/GpuProgramRegistry.h"
#include "gpu/GpuProgram.h"
#include "platform/Edits.h"
#include "platform/Random.h"
#include "render/Pass.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Kavren {

namespace {
// The upper end is included: with a scale of 400.0, a draw of 32767 gives 400 and one of 16384
// gives 200.
int randomBelow(double scale) { return static_cast<int>(Platform::random15() / 32767.0 * scale); }
} // namespace

void QTBaseWidget::moveTo(const QPoint& point) { m_rect.moveTopLeft(point); }

void QTBaseWidget::draw(QPainter& painter) { painter.drawRoundedRect(m_rect, 25, 25, Qt::RelativeSize); }

namespace {
// Undoes the sRGB curve per channel, then weights the channels by how bright they look to the eye.
// The weights add up to 1, so black gives 0 and white 1; alpha plays no part.
double relativeLuminance(const QColor& c)
{
    auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // Lighter over darker, so the order of the arguments does not matter. The 0.05 keeps the
    // divisor above zero and bounds the result: 1 for equal colours, 1.05 / 0.05 = 21 for white
    // and black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor labelColor(const QColor& colour)
{
    // 4.5 : 1 against white, the usual threshold for small text; the window's
    // background is white or nearly so.
    QColor text = colour;
    // The contrast is worked out without alpha, so a translucent colour would show paler than
    // measured.
    text.setAlpha(255);
    // Each step divides the brightness by 1.25. White starts at a ratio of 1 and passes after four
    // steps, as a grey of about 41 % brightness with a ratio near 5.5.
    for (int i = 0; i < 20 && contrastRatio(text, Qt::white) < 4.5; ++i)
        text = text.darker(125);
    if (contrastRatio(text, Qt::white) < 4.5)
        text = Qt::black;
    return text;
}

// QTTextureNode::draw and textureNodeExtent share this rectangle, so the layout reserves the very
// area the name is painted in. For a box at x 600 and 40 wide, right() is 639 and the name starts
// at 644.
QRect textureLabelRect(const QTTextureNode& node, const QFontMetrics& metrics)
{
    const QRect& box = node.rect();
    const int width = metrics.horizontalAdvance(QString::fromStdString(node.name())) + 2;
    return QRect(box.right() + 5, box.center().y() - metrics.height() / 2, width, metrics.height());
}

bool insideBox(const QRect& box, const QPoint& p)
{
    // For x 100 and width 40 the accepted columns are 101 to 139.
    return box.x() < p.x() && p.x() < box.x() + box.width() && box.y() < p.y() && p.y() < box.y() + box.height();
}

QTTextureNode::QTTextureNode(const std::string& nodeName)
    : QTGraphNode(nodeName)
{
    m_rect = QRect(600, randomBelow(400.0), 40, 20);
}

void QTTextureNode::draw(QPainter& painter)
{
    painter.setBrush(QBrush(QColor(180, 180, 20, 255)));
    if (missing) {
        painter.save();
        painter.setPen(QPen(Qt::red, 3));
        painter.drawRoundedRect(m_rect, 25, 25, Qt::RelativeSize);
        painter.restore();
    } else {
        painter.drawRoundedRect(m_rect, 25, 25, Qt::RelativeSize);
    }
    // Beside the box, not above it: above, it would run into the pass box of
    // the next row.
    painter.save();
    painter.setPen(QPen(labelColor(QColor(Qt::white))));
    painter.drawText(textureLabelRect(*this, painter.fontMetrics()), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(m_name));
    painter.restore();
    painter.setBrush(QBrush(Qt::blue));
    painter.drawRoundedRect(QRect(m_rect.x() - 5, m_rect.y(), 20, 10), 25, 25, Qt::RelativeSize);
}

QTPassTextureInputAttribute::QTPassTextureInputAttribute(const std::string& input)
    : m_inputName(input)
{
    m_rect = QRect(0, 0, 20, 10);
}

QTPassTextureOutputAttribute::QTPassTextureOutputAttribute(const std::string& texture)
    : m_textureName(texture)
{
    m_rect = QRect(0, 0, 20, 10);
}

QTPassNode::QTPassNode(const std::string& nodeName)
    : QTGraphNode(nodeName)
{
    const int y = randomBelow(400.0);
    const int x = static_cast<int>(Platform::random15() * 600.0 / 32767.0);
    m_rect = QRect(x, y, 80, 120);
    const int blue = static_cast<int>(Platform::random15() * 255.0 / 32767.0);
    const int green = static_cast<int>(Platform::random15() * 255.0 / 32767.0);
    const int red = static_cast<int>(Platform::random15() * 255.0 / 32767.0);
    m_color = QColor(red, green, blue, 255);
}

void QTPassNode::setPass(BasePass* p)
{
    m_pass = p;
    m_name = p ? p->name() : std::string();
    // Read now: a final pass dies with its pipeline while a graph window may
    // still show the box.
    kind = nullptr;
    if (dynamic_cast<const ComputePass*>(p))
        kind = "compute";
    else if (dynamic_cast<const MipChainPass*>(p))
        kind = "mip chain";
    GpuProgram* program = GpuProgramRegistry::instance().find(m_name);
    if (!program)
        return;
    // Ports start at 0, 0, so moveTo has to run after setPass to bring them to the box.
    for (const auto& binding : program->getInputTextures()) {
        auto port = std::make_unique<QTPassTextureInputAttribute>(binding.first);
        port->setTextureName(binding.second);
        m_inputs[binding.first] = std::move(port);
    }
    for (const std::string& output : program->getOutputs())
        outputs.push_back(std::make_unique<QTPassTextureOutputAttribute>(output));
}

// With the box at 100, 50 and 80 by 120 in size, inputs go to 90, 50, then 90, 70 and so on in
// name order; outputs go to 170, 150, then 170, 130. Ports are 20 wide, so half of each lies
// outside the box.
void QTPassNode::moveTo(const QPoint& point)
{
    m_rect.moveTopLeft(point);
    int k = 0;
    for (auto& input : m_inputs)
        input.second->moveTo(QPoint(m_rect.x() - 10, m_rect.y() + 20 * k++));
    k = 1;
    for (auto& output : outputs)
        output->moveTo(QPoint(m_rect.x() + m_rect.width() - 10, m_rect.y() + m_rect.height() - 20 * k++));
}

void QTPassNode::draw(QPainter& painter)
{
    // Compute passes and mip chains are told by their fill and a label at the foot.
    painter.setBrush(QBrush(kind ? QColor(150, 200, 215, 255) : QColor(180, 180, 180, 255)));
    painter.setPen(QPen(m_color));
    painter.drawRoundedRect(m_rect, 25, 25, Qt::RelativeSize);
    if (kind) {
        painter.save();
        painter.setPen(QPen(QColor(20, 60, 90, 255)));
        painter.drawText(m_rect.adjusted(12, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom, kind);
        painter.restore();
    }
    if (!m_problem.empty()) {
        // Outlines are random colours already: a broken pass is told by its
        // fill and a badge instead.
        painter.setBrush(QBrush(QColor(200, 0, 0, 255), Qt::BDiagPattern));
        painter.drawRoundedRect(m_rect, 25, 25, Qt::RelativeSize);
        const QRect badge(m_rect.right() - 18, m_rect.top() + 4, 14, 14);
        painter.setBrush(QBrush(QColor(230, 180, 0, 255)));
        painter.setPen(QPen(Qt::black));
        painter.drawEllipse(badge);
        painter.drawText(badge, Qt::AlignCenter, "!");
        painter.setPen(QPen(m_color));
    }
    // The outline keeps the box's own colour; its name is written in a shade
    // of it that reads on the window's light background.
    painter.save();
    painter.setPen(QPen(labelColor(m_color)));
    // The point is the start of the text's baseline, so the name stands above the box.
    painter.drawText(m_rect.topLeft(), QString::fromStdString(m_name + m_caption));
    painter.restore();
    painter.setPen(QPen(QColor(30, 30, 10, 255)));
    painter.setBrush(QBrush(QColor(30, 100, 180, 255)));
    // Ports paint with the pen and brush set here, not with a colour of their own.
    for (auto& input : m_inputs)
        input.second->draw(painter);
    painter.setBrush(QBrush(QColor(180, 100, 30, 255)));
    for (auto& output : outputs)
        output->draw(painter);
}

QTPassTextureInputAttribute* QTPassNode::input(const std::string& inputName) const
{
    const auto it = m_inputs.find(inputName);
    return it == m_inputs.end() ? nullptr : it->second.get();
}

void QTPassNode::refreshInputs()
{
    const GpuProgram* program = GpuProgramRegistry::instance().find(m_name);
    if (!program)
        return;
    for (auto& port : m_inputs) {
        const auto bound = program->getInputTextures().find(port.first);
        // An input the program no longer binds gets an empty texture name; the set of ports itself
        // stays as setPass built it.
        port.second->setTextureName(bound == program->getInputTextures().end() ? std::string() : bound->second);
    }
}

void QTPassNode::connectInput(const std::string& inputName, const std::string& textureName)
{
    // Port and program are updated independently: if one is not found, the other still changes,
    // and the edit is announced either way.
    if (QTPassTextureInputAttribute* port = input(inputName))
        port->setTextureName(textureName);
    if (GpuProgram* program = GpuProgramRegistry::instance().find(m_name))
        program->setInputTexture(inputName, textureName);
    Platform::announceEdit();
}

} // namespace Kavren
