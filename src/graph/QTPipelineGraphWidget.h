#pragma once

#include "graph/GraphLayout.h"

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QDockWidget;
class QAction;
class QPainter;
class QTimer;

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

    const std::map<std::string, std::unique_ptr<QTTextureNode>>& textureNodes() const { return m_textureNodes; }
    const std::map<std::string, std::unique_ptr<QTPassNode>>& passNodes() const { return m_passNodes; }
    QTPassNode* passNode(const std::string& name) const;
    QTTextureNode* textureNode(const std::string& name) const;
    // NAME.previous of a history texture NAME: drawn with a dashed wire.
    static bool isPreviousFrameTexture(const std::string& textureName);
    QTImageMenu* imageMenu() const { return menu; }
    const std::string& draggedPass() const { return dragPassName; }

    static void drawConnection(QPainter& painter, const QPoint& from, const QPoint& to);
    // The tooltip of a pass box that cannot render.
    static QString problemTip(const QTPassNode& node);

    // The parameter dock of a program (null when it has none), found by the
    // application, which knows where docks are kept.
    using DockFinder = std::function<QDockWidget*(const std::string& programName)>;
    static void setDockFinder(DockFinder finder);
    // The file question of the "image" menu, asked by the application's
    // dialogs (none set: the menu loads nothing).
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& directory,
                                              const QString& filter)>;
    static void setFileChooser(FileChooser chooser);
    static QString chooseFile(QWidget* parent, const QString& caption, const QString& directory, const QString& filter);
    // "arrange": a layered Graphviz layout; while on, written textures stay
    // where the layout put them. Off restores the places of before.
    void setArranged(bool on);
    bool isArranged() const { return arranged; }
    QAction* arrangeToggle() const { return arrangeAction; }
    const GraphLayout& arrangedLayout() const { return layout; }
    // Opens (or brings back) the texture viewer dock of a texture in this window;
    // the application makes the docks.
    void viewTexture(const std::string& textureName);
    using TextureViewerMaker = std::function<QDockWidget*(const std::string& textureName, QWidget* parent)>;
    static void setTextureViewerMaker(TextureViewerMaker maker);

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
    void showTimings();
    void setUpAnalysisTools();
    // Draws the wire along the layout's spline; false when it has none.
    bool drawArrangedWire(QPainter& painter, const std::string& pass, const std::string& port,
                          const std::string& texture, bool input) const;

    std::string shownName;
    int openedDocks = 0;
    std::map<std::string, std::unique_ptr<QTTextureNode>> m_textureNodes;
    std::map<std::string, std::unique_ptr<QTPassNode>> m_passNodes;
    QTPassNode* selectedPassNode = nullptr;
    QPoint grabOffset;
    QTTextureNode* selectedTextureNode = nullptr;
    std::string dragPassName;
    std::string dragInputName;
    QPoint dragPoint;
    Pipeline* pipeline = nullptr;
    QTImageMenu* menu = nullptr;
    QAction* arrangeAction = nullptr;
    QTimer* timingsRepaint = nullptr;
    bool arranged = false;
    GraphLayout layout;
    std::map<std::string, QPoint> passPlaces;    // before arranging
    std::map<std::string, QPoint> texturePlaces; // before arranging
};

} // namespace Kavren
