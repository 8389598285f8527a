#pragma once

#include <GL/glew.h>

#include <QGLViewer/qglviewer.h>
#include <QElapsedTimer>

class KavrenMainWindow;

namespace Kavren {
class StartupLoader;
class ReferenceAOController;
namespace MassSpring {
class MassSpring;
}
} // namespace Kavren

// The fixed-size 3D viewer at the centre of the main window: writes the
// standard camera uniforms into every GPU program and applies the current
// pipeline every frame.
class GLWidget : public QGLViewer {
    Q_OBJECT
public:
    static int viewerWidth;
    static int viewerHeight;

    explicit GLWidget(KavrenMainWindow* mainWindow);
    ~GLWidget() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Choices of the Ctrl + right-click menu: each shows or hides a
    // mass-spring body (the particle net, the stick figure) that is stepped
    // and drawn over every frame.
    enum BodyChoice { ShowMassSpring = 0, ShowSkeleton = 1 };
    void toggleBody(int choice);
    bool isBodyShown(int choice) const;
    // The shown body of a choice, null while hidden.
    const Kavren::MassSpring::MassSpring* body(int choice) const;

    Kavren::StartupLoader* getLoader() const { return startupLoader; }
    // The band behind the notice of a pass that cannot render.
    static QColor noticeColor();
    // The hatch laid over the whole picture while a pass of the current
    // pipeline cannot render (rows top first).
    static QColor hatchColor();
    static QImage brokenHatch(int width, int height);
    // Ray-traced reference occlusion of the current view (key R).
    Kavren::ReferenceAOController* getReferenceAO() const { return reference; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void init() override;
    void draw() override;
    // The camera uniforms of every registered program; part of draw().
    void setStandardUniforms();

private:
    void stepAndDrawBodies();
    void drawPassNotice();
    void drawBrokenHatch();

    KavrenMainWindow* mainWindow = nullptr;
    Kavren::StartupLoader* startupLoader = nullptr;
    Kavren::ReferenceAOController* reference = nullptr;
    Kavren::MassSpring::MassSpring* bodies[2] = {nullptr, nullptr};
    int editListener = 0;
    // A release this long after the last move is no flick.
    static constexpr int flickWindowMs = 50;
    QElapsedTimer sinceLastMove;
};
