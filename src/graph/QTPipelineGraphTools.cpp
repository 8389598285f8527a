// The graph window's examination tools: pass timings on the boxes, the
// "arrange" layout and the texture viewer.

#include "graph/QTPipelineGraphWidget.h"

#include "graph/GraphItems.h"
#include <QDockWidget>
#include "render/PassTimings.h"
#include "render/Pass.h"
#include "render/Pipeline.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace Kavren {

// Runs as the constructor's last step, after setMenuBar, so the action joins the bar that holds
// the image menu. The action and the timer are children of the window, which deletes them.
void QTPipelineGraphWidget::setUpAnalysisTools()
{
    arrangeAction = new QAction(tr("arrange"), this);
    arrangeAction->setObjectName("arrange");
    arrangeAction->setCheckable(true);
    menuBar()->addAction(arrangeAction);
    connect(arrangeAction, &QAction::toggled, this, [this](bool on) { setArranged(on); });
    // Timings change every frame; a few repaints a second show them.
    timingsRepaint = new QTimer(this);
    timingsRepaint->setInterval(500);
    // A hidden window is not repainted, but the timer keeps running, so the timings come back by
    // themselves once the window shows again.
    connect(timingsRepaint, &QTimer::timeout, this, [this] {
        if (isVisible())
            update();
    });
    timingsRepaint->start();
}

// The final pass is timed under the stage name "final output".
void QTPipelineGraphWidget::showTimings()
{
    const PassTimings& timings = PassTimings::instance();
    // By name: the window may outlive the pipeline object it was opened on.
    const bool current = !shownName.empty() && timings.pipelineName() == shownName;
    // A negative value stands for no timing. The caption is then emptied rather than left alone,
    // so that an old figure does not linger on a box; 2.34 would show as " 2.3 ms".
    for (auto& entry : m_passNodes) {
        const double ms = current ? timings.passMedian(entry.first == "output" ? "final output" : entry.first) : -1.0;
        if (ms < 0.0) {
            entry.second->setCaption(std::string());
            continue;
        }
        char text[32];
        std::snprintf(text, sizeof text, " %.1f ms", ms);
        entry.second->setCaption(text);
    }
}

void QTPipelineGraphWidget::setArranged(bool on)
{
    if (arrangeAction && arrangeAction->isChecked() != on) {
        arrangeAction->setChecked(on); // comes back here through toggled
        return;
    }
    // Besides saving work, this keeps the saved places intact: arranging twice in a row would
    // otherwise store the arranged places as the ones to go back to.
    if (on == arranged)
        return;
    if (on) {
        // Pass boxes in the order the pipeline runs through its effects. Nodes are found by name,
        // so two passes sharing a name lead to one box, which must be listed once.
        std::vector<const QTPassNode*> order;
        if (pipeline) {
            for (const Effect* effect : pipeline->effects())
                if (effect)
                    for (const BasePass* pass : effect->passes())
                        if (const QTPassNode* node = pass ? passNode(pass->name()) : nullptr)
                            if (std::find(order.begin(), order.end(), node) == order.end())
                                order.push_back(node);
        }
        if (const QTPassNode* final = passNode("output"))
            if (std::find(order.begin(), order.end(), final) == order.end())
                order.push_back(final);
        std::vector<const QTTextureNode*> shown;
        for (const auto& entry : m_textureNodes)
            if (entry.second->isUsed())
                shown.push_back(entry.second.get());
        const int top = menuBar() ? menuBar()->height() : 0;
        // The origin lies 10 pixels in from the left and 10 below the menu bar, so that no box
        // starts underneath the bar.
        layout = layoutPipelineGraph(order, shown, QFontMetrics(font()), QPoint(10, top + 10));
        if (!layout.valid)
            return;
        // The places are saved after the layout is known to be valid and before the first box
        // moves, as switching off reads them back from these maps.
        passPlaces.clear();
        texturePlaces.clear();
        for (const auto& entry : m_passNodes)
            passPlaces[entry.first] = entry.second->rect().topLeft();
        for (const auto& entry : m_textureNodes)
            texturePlaces[entry.first] = entry.second->rect().topLeft();
        for (const auto& place : layout.passes)
            if (QTPassNode* node = passNode(place.first))
                node->moveTo(place.second);
        for (const auto& place : layout.textures)
            if (QTTextureNode* node = textureNode(place.first))
                node->moveTo(place.second);
        arranged = true;
        // The layout runs left to right: widen the window to show all of it,
        // as far as the screen allows.
        const QFontMetrics metrics(font());
        // Measured after the moves. A null rectangle united with another gives the other one, so
        // the bounds hold just the boxes.
        QRect bounds;
        for (const auto& entry : m_passNodes)
            bounds |= passNodeExtent(*entry.second, metrics);
        for (const auto& entry : m_textureNodes)
            if (entry.second->isUsed())
                bounds |= textureNodeExtent(*entry.second, metrics);
        // The larger of the present and the needed size: with boxes reaching x = 900, a window 800
        // wide becomes 920 wide.
        QSize wanted(std::max(width(), bounds.right() + 20), std::max(height(), bounds.bottom() + 40));
        if (const QScreen* screen = this->screen())
            wanted = wanted.boundedTo(screen->availableGeometry().size());
        resize(wanted);
    } else {
        arranged = false;
        layout = GraphLayout();
        // A box added while the layout was on has no saved place and stays where it is.
        for (const auto& place : passPlaces)
            if (QTPassNode* node = passNode(place.first))
                node->moveTo(place.second);
        for (const auto& place : texturePlaces)
            if (QTTextureNode* node = textureNode(place.first))
                node->moveTo(place.second);
    }
    update();
}

// Finds the routed wire for one port and bends it to where its two boxes are now. Input wires run
// from texture to pass, output wires from pass to texture. On false paintEvent draws its plain
// curve instead, so nothing may be painted before returning false.
bool QTPipelineGraphWidget::drawArrangedWire(QPainter& painter, const std::string& pass, const std::string& port,
                                             const std::string& textureName, bool input) const
{
    const QTPassNode* node = passNode(pass);
    if (!node)
        return false;
    for (const LayoutWire& wire : layout.wires) {
        // One cubic piece needs a start, two control points and an end, hence at least four
        // points.
        if (wire.pass != pass || wire.port != port || wire.input != input || wire.points.size() < 4)
            continue;
        // Rewired since the layout: its spline leads to another texture.
        if (wire.texture != textureName)
            return false;
        // The spline runs between the boxes as they were laid out; a dragged
        // box takes its end of the wire along.
        const QTTextureNode* texture = textureNode(wire.texture);
        if (!texture)
            return false;
        // How far the pass box was dragged since the layout. at() throws for an unknown name, so
        // each wire's pass must also have a place in layout.passes.
        const QPointF passShift = QPointF(node->rect().topLeft() - layout.passes.at(pass));
        const auto placed = layout.textures.find(wire.texture);
        const QPointF textureShift =
            placed == layout.textures.end() ? QPointF() : QPointF(texture->rect().topLeft() - placed->second);
        const QPointF startShift = input ? textureShift : passShift;
        const QPointF endShift = input ? passShift : textureShift;
        QPainterPath path(wire.points.front() + startShift);
        const std::size_t n = wire.points.size();
        // After the start point the points come in threes, two controls and an end: seven points
        // give two pieces, at i = 1 and i = 4.
        for (std::size_t i = 1; i + 2 < n; i += 3) {
            // The weight t grows from 0 at the start to 1 at the last point, blending the two
            // shifts. With four points it is 1/3, 2/3 and 1, so each end follows its own box fully
            // and the middle bends smoothly.
            const double t0 = double(i) / double(n - 1);
            const double t1 = double(i + 1) / double(n - 1);
            const double t2 = double(i + 2) / double(n - 1);
            auto shifted = [&](const QPointF& p, double t) { return p + startShift * (1.0 - t) + endShift * t; };
            path.cubicTo(shifted(wire.points[i], t0), shifted(wire.points[i + 1], t1), shifted(wire.points[i + 2], t2));
        }
        // On to the port itself.
        if (input) {
            if (const QTPassTextureInputAttribute* in = node->input(port))
                path.lineTo(in->rect().topLeft());
        } else {
            // The spline of an output ends at the texture, so the piece to the port is a separate
            // line from its start.
            path.moveTo(wire.points.front() + startShift);
            for (const auto& out : node->getOutputs())
                if (out->textureName() == port) {
                    path.lineTo(out->rect().topLeft());
                    break;
                }
        }
        painter.drawPath(path);
        return true;
    }
    return false;
}

namespace {
// One maker serves all graph windows. Being a static inside a function, it is constructed on first
// use and can be set before a window exists.
QTPipelineGraphWidget::TextureViewerMaker& textureViewerMaker()
{
    static QTPipelineGraphWidget::TextureViewerMaker maker;
    return maker;
}
} // namespace

void QTPipelineGraphWidget::setTextureViewerMaker(TextureViewerMaker maker) { textureViewerMaker() = std::move(maker); }

void QTPipelineGraphWidget::viewTexture(const std::string& textureName)
{
    // Texture viewer docks carry their texture's name as object name.
    const QString name = QString::fromStdString("textureViewer:" + textureName);
    QDockWidget* textureViewer = nullptr;
    // A floating dock is still a child of this window, so the search finds it too and each texture
    // gets one viewer per window.
    for (QDockWidget* dock : findChildren<QDockWidget*>())
        if (dock->objectName() == name)
            textureViewer = dock;
    if (!textureViewer) {
        if (!textureViewerMaker())
            return;
        textureViewer = textureViewerMaker()(textureName, this);
        if (!textureViewer)
            return;
        textureViewer->setObjectName(name);
        // Docking it first makes the dock belong to this window; then it floats beside the frame.
        // Size and place are set only on creation, so a viewer brought back stays where the user
        // left it.
        addDockWidget(Qt::RightDockWidgetArea, textureViewer);
        textureViewer->setFloating(true);
        textureViewer->resize(480, 520);
        textureViewer->move(frameGeometry().topRight() + QPoint(8, 40));
    }
    textureViewer->show();
    textureViewer->raise();
}

} // namespace Kavren
