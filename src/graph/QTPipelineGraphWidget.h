#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QDockWidget;
class QPainter;

namespace Kavren {

class Pipeline;
class QTPassNode;
class QTTextureNode;
class QTImageMenu;

// A window showing one pipeline as boxes and wires: passes down a diagonal,
// textures beside the outputs that write them. Boxes can be dragged, a pass
// input rewired by dragging a wire from its port onto a texture, and a pass's
// parameter dock opened by a double click.
class QTPipelineGraphWidget : public QMainWindow {
public:
    QTPipelineGraphWidget(const std::string& pipelineName, QWidget* mainWindow);
    ~QTPipelineGraphWidget() override;

    void setPipeline(Pipeline* pipeline);
    // After a reload: wires follow the programs' current inputs, and broken
    // passes are marked.
    void refreshBindings();
    const std::string& pipelineName() const { return shownName; }
    void addTextureNode(QTTextureNode* node);

    const std::map<std::string, std::unique_ptr<QTTextureNode>>& getTextureNodes() const { return textureNodes; }
    const std::map<std::string, std::unique_ptr<QTPassNode>>& getPassNodes() const { return passNodes; }
    QTPassNode* passNode(const std::string& name) const;
    QTTextureNode* textureNode(const std::string& name) const;
    QTImageMenu* imageMenu() const { return menu; }
    const std::string& draggedPass() const { return dragPassName; }

    static void drawConnection(QPainter& painter, const QPoint& from, const QPoint& to);

    // The parameter dock of a program (null when it has none), found by the
    // application, which knows where docks are kept.
    using DockFinder = std::function<QDockWidget*(const std::string& programName)>;
    static void setDockFinder(DockFinder finder);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void markProblems();

    std::string shownName;
    int openedDocks = 0;
    std::map<std::string, std::unique_ptr<QTTextureNode>> textureNodes;
    std::map<std::string, std::unique_ptr<QTPassNode>> passNodes;
    QTPassNode* selectedPassNode = nullptr;
    QPoint grabOffset;
    QTTextureNode* selectedTextureNode = nullptr;
    std::string dragPassName;
    std::string dragInputName;
    QPoint dragPoint;
    Pipeline* pipeline = nullptr;
    QTImageMenu* menu = nullptr;
};

} // namespace Kavren
