/*
 * Shows a pipeline as boxes and wires and turns mouse actions into moved boxes, rewired inputs and
 * opened docks. setPipeline fills two maps that own the pass and texture nodes by name, while the
 * selection holds plain pointers into them, so replacing a node must first drop a selection
 * pointing at it. Painting refreshes problem marks and timings, then draws the used textures, then
 * each pass with its wires. A press starts a wire drag or a box drag, moves follow it and the
 * release ends it. Finding docks and asking for files is left to functions shared by all windows.
 */
#include "graph/QTPipelineGraphWidget.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/TextureRegistry.h"
#include "graph/GraphItems.h"
#include "graph/QTImageMenu.h"
#include "render/Pass.h"
#include "render/Pipeline.h"

#include <QDockWidget>
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace Kavren {

// The second argument is not used: the window has no parent, so it stands on its own and Qt does
// not delete it along with another widget.
QTPipelineGraphWidget::QTPipelineGraphWidget(const std::string& pipelineName, QWidget*)
    : QMainWindow(nullptr)
    , shownName(pipelineName)
{
    setFocusPolicy(Qt::StrongFocus);
    resize(800, 800);
    setWindowTitle("Pipeline Graph");
    auto* bar = new QMenuBar(this);
    bar->setObjectName("menuBar");
    bar->setGeometry(QRect(0, 0, 782, 21));
    setMenuBar(bar);
    menu = new QTImageMenu("image", this);
    bar->addMenu(menu);
    // Every graph window is titled alike; the status bar tells them apart.
    auto* name = new QLabel(QString::fromStdString(pipelineName));
    name->setObjectName("pipelineName");
    // The status bar takes ownership of the label.
    statusBar()->addPermanentWidget(name);
    setUpAnalysisTools();
}

// Defined here because deleting the nodes through unique_ptr needs their full types, which the
// header only declares.
QTPipelineGraphWidget::~QTPipelineGraphWidget() = default;

namespace {
// A static inside a function is constructed on first use, so the setter works even when called
// during static initialisation.
QTPipelineGraphWidget::DockFinder& dockFinder()
{
    static QTPipelineGraphWidget::DockFinder finder;
    return finder;
}

QTPipelineGraphWidget::FileChooser& fileChooser()
{
    static QTPipelineGraphWidget::FileChooser chooser;
    return chooser;
}
} // namespace

void QTPipelineGraphWidget::setDockFinder(DockFinder finder) { dockFinder() = std::move(finder); }

void QTPipelineGraphWidget::setFileChooser(FileChooser chooser) { fileChooser() = std::move(chooser); }

QString QTPipelineGraphWidget::chooseFile(QWidget* parent, const QString& caption, const QString& directory,
                                          const QString& filter)
{
    // Without a chooser the caller gets a null string, to be taken as no file chosen.
    return fileChooser() ? fileChooser()(parent, caption, directory, filter) : QString();
}

QTPassNode* QTPipelineGraphWidget::passNode(const std::string& name) const
{
    // find() rather than operator[], which would add an empty entry for an unknown name and leave
    // a null node for the loops over the map to trip on.
    const auto it = m_passNodes.find(name);
    return it == m_passNodes.end() ? nullptr : it->second.get();
}

QTTextureNode* QTPipelineGraphWidget::textureNode(const std::string& name) const
{
    const auto it = m_textureNodes.find(name);
    return it == m_textureNodes.end() ? nullptr : it->second.get();
}

// Takes ownership of the node and deletes the one stored under the same name, so it must be handed
// a newly made node. A selection of the old node is dropped first, or the next mouse move would
// use a deleted object.
void QTPipelineGraphWidget::addTextureNode(QTTextureNode* node)
{
    if (selectedTextureNode && m_textureNodes.count(node->name()) &&
        m_textureNodes[node->name()].get() == selectedTextureNode)
        selectedTextureNode = nullptr;
    m_textureNodes[node->name()].reset(node);
}

void QTPipelineGraphWidget::setPipeline(Pipeline* shown)
{
    pipeline = shown;
    // Texture nodes come before the passes, because the loop below looks them up to mark the ones
    // in use. Unmarked textures are neither drawn nor clickable.
    for (const auto& texture : TextureRegistry::instance())
        addTextureNode(new QTTextureNode(texture.first));

    // Rows 150 apart: a pass's outputs and the textures beside them (up to
    // six) stay above the next pass and its label.
    const QPoint origin(20, 20);
    // The first pass lands at (120, 170) and the second at (220, 320); after two passes the final
    // one goes to (320, 470).
    const QPoint step(100, 150);
    int n = 0;
    // The node starts with an empty name, so its map key is read only after setPass.
    auto addPassNode = [this](BasePass* pass, const QPoint& at) {
        auto node = std::make_unique<QTPassNode>(std::string());
        node->setPass(pass);
        node->moveTo(at);
        QTPassNode* raw = node.get();
        // Must come before the assignment below, which destroys the old node. When nothing is
        // selected and the name is new, both sides are null and nothing changes.
        if (selectedPassNode == passNode(raw->name()))
            selectedPassNode = nullptr;
        m_passNodes[raw->name()] = std::move(node);
        return raw;
    };
    if (pipeline) {
        for (Effect* effect : pipeline->effects()) {
            // A null effect leaves no gap on the diagonal, as n counts passes only.
            if (!effect)
                continue;
            for (BasePass* pass : effect->passes()) {
                ++n;
                QTPassNode* node = addPassNode(pass, origin + step * n);
                for (const auto& input : node->inputs())
                    if (QTTextureNode* texture = textureNode(input.second->textureName()))
                        texture->setUsed();
                for (const auto& output : node->getOutputs())
                    if (QTTextureNode* texture = textureNode(output->textureName()))
                        texture->setUsed();
            }
        }
        addPassNode(pipeline->finalPass(), origin + step * (n + 1));
    }
    markProblems();
    // Tall pipelines get a taller window, as far as the screen allows.
    int bottom = height();
    for (const auto& entry : m_passNodes)
        bottom = std::max(bottom, entry.second->rect().bottom() + 40);
    // With five passes the final box starts at y = 20 + 6 * 150 = 920, below the edge of the
    // initial 800 pixel window.
    if (bottom > height()) {
        QSize wanted(width(), bottom);
        if (const QScreen* screen = this->screen())
            wanted = wanted.boundedTo(screen->availableGeometry().size());
        resize(wanted);
    }
    update();
}

void QTPipelineGraphWidget::markProblems()
{
    // An empty text means the pass has no problem; event() shows a tip for a box only when the
    // text is not empty.
    for (auto& entry : m_passNodes)
        entry.second->setProblem(passProblem(entry.first));
}

// Works on the existing pass boxes, so those the user has dragged keep their places.
void QTPipelineGraphWidget::refreshBindings()
{
    for (auto& entry : m_passNodes) {
        // Must precede the loop over inputs(), which would otherwise see the bindings of before
        // the reload.
        entry.second->refreshInputs();
        for (const auto& input : entry.second->inputs()) {
            const std::string& texture = input.second->textureName();
            // A program may now read a texture that had no box yet. A name the registry does not
            // know gets none, and so no wire. Marks are only added here: a texture that lost its
            // last reader stays visible and can still be dropped on.
            if (!texture.empty() && !textureNode(texture) && TextureRegistry::instance().find(texture))
                addTextureNode(new QTTextureNode(texture));
            if (QTTextureNode* node = textureNode(texture))
                node->setUsed();
        }
    }
    markProblems();
    // The layout's wires were routed to the textures of before.
    if (arranged) {
        // Off and on again, because setArranged ignores a call that changes nothing. Switching off
        // also puts the original places back, so that switching on saves those and not the
        // arranged ones.
        setArranged(false);
        setArranged(true);
    }
    update();
}

bool QTPipelineGraphWidget::event(QEvent* e)
{
    if (e->type() != QEvent::ToolTip)
        return QMainWindow::event(e);
    const QPoint p = static_cast<QHelpEvent*>(e)->pos();
    QString tip;
    // Ports are asked before their box, so a port of a broken pass shows its name and the rest of
    // the box shows the problem. The first pass with a tip ends the search.
    for (auto& entry : m_passNodes) {
        const QTPassNode& node = *entry.second;
        for (const auto& input : node.inputs())
            if (input.second->rect().contains(p))
                tip = QString::fromStdString(input.first);
        for (const auto& output : node.getOutputs())
            if (output->rect().contains(p))
                tip = QString::fromStdString(output->textureName());
        if (tip.isEmpty() && node.rect().contains(p) && !node.problem().empty())
            tip = problemTip(node);
        if (!tip.isEmpty())
            break;
    }
    // Hides a tip still showing from the spot the pointer was over before.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), tip, this);
    return true;
}

bool QTPipelineGraphWidget::isPreviousFrameTexture(const std::string& textureName)
{
    const std::string suffix = TextureRegistry::previousSuffix;
    // The name must be longer than the suffix, which also keeps the subtraction from wrapping
    // below zero. In the header's NAME.previous form, "blur.previous" counts only if "blur" is
    // among the histories.
    return textureName.size() > suffix.size() &&
           textureName.compare(textureName.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           TextureRegistry::instance().histories().count(textureName.substr(0, textureName.size() - suffix.size()));
}

// Why the pass cannot render, then what the compiler said first, with the
// file and line to open.
QString QTPipelineGraphWidget::problemTip(const QTPassNode& node)
{
    QString tip = QString::fromStdString(node.problem());
    const GpuProgram* program = GpuProgramRegistry::instance().find(node.name());
    const GLSLGpuProgram* glsl = program ? program->getGLSLGpuProgram() : nullptr;
    // The compiler's text is added only while the program is not linked, so messages of a program
    // that linked do not show as a problem.
    const std::string message = glsl && !glsl->isLinked() ? glsl->compilerMessage() : std::string();
    if (!message.empty())
        tip += "\n" + QString::fromStdString(message);
    return tip;
}

// An S-shaped curve that leaves and arrives level. From (0, 0) to (100, 50) the control points are
// (100, 0) and (0, 50).
void QTPipelineGraphWidget::drawConnection(QPainter& painter, const QPoint& from, const QPoint& to)
{
    QPainterPath path(from);
    path.cubicTo(QPointF(to.x(), from.y()), QPointF(from.x(), to.y()), to);
    painter.drawPath(path);
}

void QTPipelineGraphWidget::paintEvent(QPaintEvent*)
{
    // A reload or an edit may have mended or broken a program since the
    // last paint.
    markProblems();
    showTimings();
    QPainter painter(this);
    // Multiplying lets wires and boxes darken what lies beneath instead of covering it, so
    // crossing wires stay readable.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    for (auto& texture : m_textureNodes)
        if (texture.second->isUsed())
            texture.second->draw(painter);

    for (auto& entry : m_passNodes) {
        QTPassNode& node = *entry.second;
        node.draw(painter);

        // drawPath also fills with the current brush, so it is cleared here to keep the curves
        // plain lines.
        painter.setBrush(Qt::NoBrush);
        for (const auto& input : node.inputs())
            if (QTTextureNode* texture = textureNode(input.second->textureName())) {
                // Last frame's texture: a dashed wire, as it comes from another frame.
                if (isPreviousFrameTexture(input.second->textureName()))
                    painter.setPen(QPen(QBrush(QColor(120, 0, 160)), 3, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
                else
                    painter.setPen(QPen(QBrush(Qt::red), 3, Qt::DashDotLine, Qt::RoundCap, Qt::RoundJoin));
                // Without a usable spline the wire falls through to the plain curve, from the
                // texture's lower right corner to the port.
                if (arranged && drawArrangedWire(painter, node.name(), input.first, texture->name(), true))
                    continue;
                const QRect& r = texture->rect();
                drawConnection(painter, QPoint(r.x() + r.width(), r.y() + r.height()), input.second->rect().topLeft());
            }

        painter.setPen(QPen(QBrush(Qt::blue), 3, Qt::DashDotLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        for (const auto& output : node.getOutputs())
            if (QTTextureNode* texture = textureNode(output->textureName())) {
                // Arranged, a written texture stays where the layout put it.
                if (arranged) {
                    if (!drawArrangedWire(painter, node.name(), output->textureName(), texture->name(), false))
                        drawConnection(painter, output->rect().topLeft(), texture->rect().topLeft());
                    continue;
                }
                // Placed anew on each paint, so a written texture follows its pass: an output at
                // (200, 300) puts it at (260, 300). If several passes write it, the last one in
                // name order decides. Dragging such a texture has no lasting effect unless
                // arranging is on.
                texture->moveTo(output->rect().topLeft() + QPoint(60, 0));
                drawConnection(painter, output->rect().topLeft(), texture->rect().topLeft());
            }
    }

    // The press emptied the input's texture name, so the loop above draws no wire for it; this one
    // runs from the pointer to the port. The drag is kept as names and looked up again here, so it
    // does not depend on the node staying the same object.
    if (!dragPassName.empty()) {
        painter.setPen(QPen(QBrush(Qt::red), 3, Qt::DashDotLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        if (QTPassNode* node = passNode(dragPassName))
            if (QTPassTextureInputAttribute* port = node->input(dragInputName))
                drawConnection(painter, dragPoint, port->rect().topLeft());
    }
}

void QTPipelineGraphWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        update();
        return;
    }
    const QPoint p = event->pos();
    for (auto& entry : m_passNodes) {
        QTPassNode& node = *entry.second;
        // Ports are tested before their own box, so pressing one pulls its wire rather than moving
        // the pass. No second wire can be picked up while one is loose.
        if (dragPassName.empty()) {
            for (const auto& input : node.inputs())
                if (insideBox(input.second->rect(), p)) {
                    dragPassName = node.name();
                    dragInputName = input.second->inputName();
                    // The wire comes off at once. The old name is not kept, so letting go away
                    // from a texture leaves the input without one.
                    input.second->setTextureName(std::string());
                    update();
                    return;
                }
        }
        if (insideBox(node.rect(), p)) {
            selectedPassNode = &node;
            // Keeps the box from jumping to the pointer: a box at (100, 100) pressed at (110, 105)
            // gives (-10, -5), so a move to (200, 200) puts it at (190, 195).
            grabOffset = node.rect().topLeft() - p;
            selectedTextureNode = nullptr;
            update();
            return;
        }
    }
    // Reached only when no pass was hit, so a pass box wins over a texture it overlaps.
    for (auto& entry : m_textureNodes)
        if (entry.second->isUsed() && insideBox(entry.second->rect(), p)) {
            selectedTextureNode = entry.second.get();
            selectedPassNode = nullptr;
            update();
            return;
        }
    update();
}

void QTPipelineGraphWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->pos();
    // A loose wire comes before a selected box. A texture has no grab offset, so its top left
    // corner goes to the pointer.
    if (!dragPassName.empty())
        dragPoint = p;
    else if (selectedPassNode)
        selectedPassNode->moveTo(p + grabOffset);
    else if (selectedTextureNode)
        selectedTextureNode->moveTo(p);
    update();
}

void QTPipelineGraphWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->pos();
    if (!dragPassName.empty()) {
        // The first used texture under the pointer, in name order, becomes the input's new source.
        for (auto& entry : m_textureNodes)
            if (entry.second->isUsed() && insideBox(entry.second->rect(), p)) {
                if (QTPassNode* node = passNode(dragPassName))
                    node->connectInput(dragInputName, entry.first);
                dragPassName.clear();
                update();
                return;
            }
    }
    selectedPassNode = nullptr;
    selectedTextureNode = nullptr;
    dragPassName.clear();
}

void QTPipelineGraphWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    for (auto& entry : m_passNodes)
        if (insideBox(entry.second->rect(), event->pos())) {
            // The pass's name is taken as its program's name. With no finder or no dock the double
            // click does nothing.
            QDockWidget* dock = dockFinder() ? dockFinder()(entry.first) : nullptr;
            if (!dock)
                return;
            // Asked before addDockWidget, which makes this window the parent. A dock already open
            // here keeps its place.
            const bool placed = dock->parentWidget() == this && dock->isVisible();
            addDockWidget(Qt::RightDockWidgetArea, dock);
            dock->setFloating(true);
            // Beside this window, each new dock a step below the last, and
            // never over the top of the screen (menu bars live there).
            if (!placed) {
                const QRect frame = frameGeometry();
                // Steps of 24 pixels, starting over after ten docks. With the frame's top right
                // corner at (800, 100), the third dock goes to (856, 148).
                QPoint at = frame.topRight() + QPoint(8, 0) + QPoint(24, 24) * (openedDocks++ % 10);
                if (const QScreen* screen = this->screen()) {
                    // A window at the screen's right edge has no room beside
                    // it: the dock then covers its right part instead.
                    const QRect room = screen->availableGeometry();
                    // With the screen's right edge at 1919 and a dock 400 wide, x = 1700 becomes
                    // 1519. The outer max makes the left edge win when the dock is wider than the
                    // screen.
                    at.setX(std::max(room.left(), std::min(at.x(), room.right() - dock->sizeHint().width())));
                    at.setY(std::max(at.y(), room.top() + 40));
                }
                dock->move(at);
            }
            dock->show();
            break;
        }
    // Textures open their texture viewer; a double click on a pass acts as above.
    bool onPass = false;
    // Looked up again because the loop above does not record a hit. A texture lying under a pass
    // box must not open its viewer as well.
    for (auto& entry : m_passNodes)
        onPass = onPass || insideBox(entry.second->rect(), event->pos());
    if (!onPass)
        for (auto& entry : m_textureNodes)
            if (entry.second->isUsed() && insideBox(entry.second->rect(), event->pos())) {
                viewTexture(entry.first);
                break;
            }
    update();
}

// The base class is not called, so keys do nothing here but repaint; the wheel is treated alike.
void QTPipelineGraphWidget::keyPressEvent(QKeyEvent*) { update(); }

void QTPipelineGraphWidget::wheelEvent(QWheelEvent*) { update(); }

} // namespace Kavren
