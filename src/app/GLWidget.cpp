#include "app/GLWidget.h"

#include "animation/MassSpring.h"
#include "animation/Spring.h"
#include "app/AnalysisTools.h"
#include "app/KavrenMainWindow.h"
#include "app/ReferenceAOController.h"
#include "app/Registries.h"
#include "app/StartupLoader.h"
#include "gpu/GpuProgram.h"
#include "platform/Edits.h"
#include "platform/GLContext.h"
#include "render/FrameBufferObject.h"
#include "render/FrameRenderer.h"
#include "render/PassTimings.h"
#include "render/Pipeline.h"
#include "render/ShownTexture.h"
#include "math/Math.h"

#include <QGLViewer/manipulatedCameraFrame.h>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <iostream>

int GLWidget::viewerWidth = 1024;
int GLWidget::viewerHeight = 768;

GLWidget::GLWidget(KavrenMainWindow* window)
    : QGLViewer(nullptr, Qt::WindowFlags())
    , mainWindow(window)
{
    // The system needs an OpenGL 2.0 context with the fixed-function
    // pipeline; asking for a 3.0+ core version would lose it, so only double
    // buffering is requested on top of a compatibility profile.
    QSurfaceFormat f = format();
    f.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setOption(QSurfaceFormat::DeprecatedFunctions);
    setFormat(f);
    // libQGLViewer would write its state file into the user's working folder
    // on exit; the workbench keeps its camera in its own camera file.
    setStateFileName(QString());
    reference = new Kavren::ReferenceAOController(this);
    // Edits repaint at once: the animation may be held (the compare dock
    // holds it), the edit never is.
    editListener = Kavren::Platform::listenToEdits([this] { update(); });
}

GLWidget::~GLWidget()
{
    Kavren::Platform::stopListening(editListener);
    for (Kavren::MassSpring::MassSpring*& shown : bodies) {
        delete shown;
        shown = nullptr;
    }
    if (startupLoader) {
        Kavren::Platform::ScopedGLContext scope;
        startupLoader->tearDown();
        // The scenes' buffers live in this context: release them with it,
        // before another context could be given the same buffer names.
        Kavren::SceneRegistry::instance().clear();
        Kavren::FrameBufferPool::instance().release();
        delete startupLoader;
        startupLoader = nullptr;
    }
    if (Kavren::Platform::viewer() == this)
        Kavren::Platform::setViewer(nullptr);
}

QSize GLWidget::sizeHint() const { return QSize(viewerWidth, viewerHeight); }
QSize GLWidget::minimumSizeHint() const { return QSize(viewerWidth, viewerHeight); }

void GLWidget::init()
{
    Kavren::Platform::setViewer(this);
    Kavren::PassTimings::instance().contextChanged();
    Kavren::FrameBufferPool::instance().contextChanged();
    startupLoader = new Kavren::StartupLoader();

    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setShortcut(DISPLAY_FPS, Qt::CTRL + Qt::Key_F);
    setFixedSize(viewerWidth, viewerHeight);

    Kavren::FrameRenderer::setFixedState();

    setSceneCenter(qglviewer::Vec(0.0, 0.0, 0.0));
    setSceneRadius(20.0);
    camera()->setPosition(qglviewer::Vec(0.0, 0.0, 5.0));

    // Frames move with Alt, the camera with no modifier.
    const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
    for (Qt::MouseButton button : buttons)
        setMouseBinding(Qt::ControlModifier, button, FRAME, NO_MOUSE_ACTION);
    setWheelBinding(Qt::ControlModifier, FRAME, NO_MOUSE_ACTION);
    setMouseBinding(Qt::AltModifier, Qt::LeftButton, FRAME, ROTATE);
    setMouseBinding(Qt::AltModifier, Qt::RightButton, FRAME, TRANSLATE);
    setMouseBinding(Qt::AltModifier, Qt::MiddleButton, FRAME, ZOOM);
    setWheelBinding(Qt::AltModifier, FRAME, ZOOM);

    // libQGLViewer spins the camera on at any release above 0.3 pixels per
    // millisecond, which an ordinary drag reaches; a flick (2000 pixels per
    // second) is a deliberate one.
    camera()->frame()->setSpinningSensitivity(2.0);

    setAnimationPeriod(100);
    startAnimation();
}

void GLWidget::draw()
{
    Kavren::Platform::captureDefaultFramebuffer();
    Kavren::PassTimings::instance().beginFrame();
    // The base's preDraw() has just cleared colour and depth: the one clear
    // of the viewer in a frame.
    const qglviewer::Vec direction = camera()->viewDirection();
    Kavren::FrameRenderer::renderFrame(
        Vec3f(static_cast<float>(direction.x), static_cast<float>(direction.y), static_cast<float>(direction.z)));
    // Covers the final output only: the pipeline renders as it always does.
    Kavren::drawShownTexture();
    // Over the pipeline's picture, under the axis.
    stepAndDrawBodies();
    drawAxis(1.0);
    drawPassNotice();
    Kavren::PassTimings::instance().endFrame(Kavren::PipelineRegistry::instance().current());
}

// A pipeline with a pass that cannot render still shows a plausible picture;
// a line over it says which pass is missing and why.
void GLWidget::drawPassNotice()
{
    const Kavren::Pipeline* pipeline = Kavren::PipelineRegistry::instance().current();
    if (!pipeline)
        return;
    const std::vector<Kavren::PassProblem> problems = Kavren::passProblems(*pipeline);
    if (problems.empty())
        return;
    drawBrokenHatch();
    QString text =
        QString::fromStdString(pipeline->name() + ": pass " + problems.front().pass + ": " + problems.front().reason);
    if (problems.size() > 1)
        text += QString(" (and %1 more)").arg(problems.size() - 1);
    // Painted on the CPU and copied in with plain GL: a QPainter on the
    // viewer would change GL state that later frames rely on.
    const int bandHeight = QFontMetrics(font()).height() + 8;
    QImage band(width(), bandHeight, QImage::Format_RGBA8888);
    band.fill(noticeColor());
    {
        QPainter painter(&band);
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(band.rect().adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    const QImage rows = band.mirrored();
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean blend = glIsEnabled(GL_BLEND);
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glWindowPos2i(0, height() - bandHeight);
    glDrawPixels(rows.width(), rows.height(), GL_RGBA, GL_UNSIGNED_BYTE, rows.constBits());
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    if (blend)
        glEnable(GL_BLEND);
    glUseProgram(static_cast<GLuint>(program));
}

QColor GLWidget::noticeColor() { return QColor(150, 0, 0); }

QColor GLWidget::hatchColor() { return QColor(255, 0, 255, 170); }

QImage GLWidget::brokenHatch(int width, int height)
{
    // Diagonal bands a few pixels wide: the picture stays readable between
    // them, and no later pass can turn them into a plausible result.
    QImage hatch(width, height, QImage::Format_ARGB32);
    hatch.fill(Qt::transparent);
    const QRgb band = hatchColor().rgba();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(hatch.scanLine(y));
        for (int x = 0; x < width; ++x)
            if ((x + y) % 24 < 6)
                row[x] = band;
    }
    // The GL upload wants bytes in RGBA order.
    return hatch.convertToFormat(QImage::Format_RGBA8888);
}

// Over the final image, under the band: a pass that did not build leaves
// magenta in its outputs, which later passes may read as a clean result.
void GLWidget::drawBrokenHatch()
{
    // GL rows go bottom first.
    static QImage hatch;
    if (hatch.width() != width() || hatch.height() != height())
        hatch = brokenHatch(width(), height()).mirrored();
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glWindowPos2i(0, 0);
    glDrawPixels(hatch.width(), hatch.height(), GL_RGBA, GL_UNSIGNED_BYTE, hatch.constBits());
    glPopAttrib();
    glUseProgram(static_cast<GLuint>(program));
}

void GLWidget::setStandardUniforms()
{
    Matrix4 projection;
    Matrix4 view;
    Kavren::FrameRenderer::readMatrices(view, projection);
    const qglviewer::Vec direction = camera()->viewDirection();
    Kavren::FrameRenderer::setStandardUniforms(
        view, projection,
        Vec3f(static_cast<float>(direction.x), static_cast<float>(direction.y), static_cast<float>(direction.z)));
}

void GLWidget::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_F5:
        if (mainWindow) {
            mainWindow->reloadDataFolder();
        } else if (startupLoader) {
            Kavren::Platform::ScopedGLContext scope;
            startupLoader->loadDataFolder();
        }
        break;
    case Qt::Key_R:
        reference->compute();
        break;
    case Qt::Key_F3:
        // Back from a shown texture to the pipeline's final output.
        Kavren::setShownTexture(std::string());
        update();
        break;
    case Qt::Key_Escape:
        // The base would close every window at once; the main window asks
        // first when tuned values are not saved.
        if (mainWindow)
            mainWindow->windowExit();
        else
            QGLViewer::keyPressEvent(event);
        break;
    case Qt::Key_F9:
        std::cout << "widget size:" << width() << height() << std::endl;
        break;
    case Qt::Key_F1:
    case Qt::Key_F2:
    case Qt::Key_F6:
        break;
    default:
        QGLViewer::keyPressEvent(event);
    }
}

void GLWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && event->modifiers() == Qt::ControlModifier) {
        QMenu menu(this);
        menu.setMouseTracking(true);
        QAction* massSpring = menu.addAction("show MassSpring");
        QAction* skeleton = menu.addAction("show Skeleton");
        QAction* chosen = menu.exec(event->globalPos());
        if (chosen == massSpring)
            toggleBody(ShowMassSpring);
        else if (chosen == skeleton)
            toggleBody(ShowSkeleton);
        return;
    }
    // Shift + click pins the pixel for the pixel history.
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::ShiftModifier && mainWindow) {
        mainWindow->getTools()->pinViewerPixel(event->pos());
        return;
    }
    QGLViewer::mousePressEvent(event);
}

void GLWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QGLViewer::mouseReleaseEvent(event);
    // The base judges a flick by the speed of the last move, however long
    // ago it was: a drag that came to rest before the release does not spin.
    if (sinceLastMove.isValid() && sinceLastMove.elapsed() > flickWindowMs)
        camera()->frame()->stopSpinning();
}

void GLWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (event->modifiers() & Qt::ShiftModifier)
        return;
    sinceLastMove.start();
    QGLViewer::mouseMoveEvent(event);
}

void GLWidget::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ShiftModifier)
        return;
    QGLViewer::wheelEvent(event);
}

namespace {

bool isChoice(int choice) { return choice == GLWidget::ShowMassSpring || choice == GLWidget::ShowSkeleton; }

void drawBody(const Kavren::MassSpring::MassSpring& body)
{
    auto vertex = [&](int index) {
        if (const Kavren::MassSpring::Particle* p = body.particle(index))
            glVertex3f(p->position.x, p->position.y, p->position.z);
    };
    glBegin(GL_LINES);
    for (const auto& spring : body.springs) {
        const std::vector<int>& ends = spring->particleIndices;
        for (size_t k = 0; k + 1 < ends.size(); ++k) {
            if (body.particle(ends[k]) && body.particle(ends[k + 1])) {
                vertex(ends[k]);
                vertex(ends[k + 1]);
            }
        }
    }
    glEnd();
    glBegin(GL_POINTS);
    for (size_t i = 0; i < body.particles.size(); ++i)
        vertex(static_cast<int>(i));
    glEnd();
}

} // namespace

void GLWidget::toggleBody(int choice)
{
    if (!isChoice(choice))
        return;
    if (bodies[choice]) {
        delete bodies[choice];
        bodies[choice] = nullptr;
    } else {
        Kavren::MassSpring::MassSpring* shown = nullptr;
        if (choice == ShowMassSpring)
            shown = new Kavren::MassSpring::ParticlesNetMassSpring();
        else
            shown = new Kavren::MassSpring::SimpleBodyMassSpring();
        shown->build();
        shown->reset();
        // Both bodies are built at rest and would never move: one plucked
        // particle sets them swinging until the springs settle them again.
        const int plucked = choice == ShowMassSpring ? 5 : 0;
        shown->particle(plucked)->position += Vec3f(0.4f, 0.3f, 0.2f);
        bodies[choice] = shown;
    }
    update();
}

bool GLWidget::isBodyShown(int choice) const { return isChoice(choice) && bodies[choice]; }

const Kavren::MassSpring::MassSpring* GLWidget::body(int choice) const
{
    return isChoice(choice) ? bodies[choice] : nullptr;
}

void GLWidget::stepAndDrawBodies()
{
    if (!bodies[ShowMassSpring] && !bodies[ShowSkeleton])
        return;
    // Drawn with the fixed-function pipeline over whatever the pipeline left:
    // no program, no lighting, no texture, no depth test.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glUseProgram(0);
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_TEXTURE_BIT);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_CUBE_MAP);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_POINT_SMOOTH);
    glLineWidth(2.0f);
    glPointSize(6.0f);

    static const float colours[2][3] = {{1.0f, 0.5f, 0.0f}, {0.5f, 0.0f, 1.0f}};
    for (int choice : {ShowMassSpring, ShowSkeleton}) {
        if (!bodies[choice])
            continue;
        bodies[choice]->step(1);
        glColor3fv(colours[choice]);
        drawBody(*bodies[choice]);
    }

    glPopAttrib();
    glUseProgram(program);
}
