/*
 * Shows and hides two mass-spring bodies in the viewer, through the widget's own toggle and
 * through its Ctrl + right-click menu, and judges the outcome from grabbed framebuffers. The
 * helpers count pixels of a body's colour and probe the midpoint of a chosen spring, so a test can
 * tell that something was drawn and that it was drawn in the right place. Grabbing a frame also
 * steps a shown body, so the number and order of the grabs matter in the tests. The last test sets
 * GL state before a grab and reads it back afterwards.
 */
#include "app/GLWidget.h"

#include "animation/MassSpring.h"
#include "animation/Spring.h"
#include "app/KavrenMainWindow.h"
#include "support/GLTestContext.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The colours the viewer draws the bodies in.
const QColor netColour(255, 128, 0);
const QColor figureColour(128, 0, 255);

// Allows a difference of two per channel and ignores alpha: (253, 130, 0) still matches the net's
// (255, 128, 0), while (252, 128, 0) does not.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

int count(const QImage& frame, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (near(frame.pixelColor(x, y), colour))
                ++n;
    return n;
}

// Whether the spring's line passes within a pixel of its projected midpoint.
bool springDrawn(const QImage& frame, const GLWidget* viewer, int choice, int spring, const QColor& colour)
{
    const auto* body = viewer->body(choice);
    // A spring stores indices into its body's particles, so its end points have to be looked up
    // through the body.
    const auto& ends = body->springs[spring]->particleIndices;
    const Vec3f mid = (body->particle(ends[0])->position + body->particle(ends[1])->position) * 0.5f;
    // The projection counts pixels from the upper left corner, as QImage does, so y needs no flip.
    // This relies on one widget pixel being one framebuffer pixel.
    const qglviewer::Vec at = viewer->camera()->projectedCoordinatesOf(qglviewer::Vec(mid.x, mid.y, mid.z));
    // The 3 by 3 search absorbs rounding in the projection and in the line drawing: at.x = 299.7
    // rounds to 300, so columns 299 to 301 are tried.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (near(frame.pixelColor(int(at.x + 0.5) + dx, int(at.y + 0.5) + dy), colour))
                return true;
    return false;
}

// Copies the positions by value, because the particles themselves move on with later frames.
std::vector<Vec3f> positions(const Kavren::MassSpring::MassSpring* body)
{
    std::vector<Vec3f> result;
    for (const auto& p : body->particles)
        result.push_back(p->position);
    return result;
}

class ViewerBodiesTest : public Kavren::Test::MainWindowFixture {
protected:
    // Opens the Ctrl + right-click menu and picks the entry named choice.
    QStringList choose(const QString& choice)
    {
        QStringList entries;
        // Armed before the press, so that it can fire from the event loop the open menu runs while
        // the press is still being handled. It writes to the local entries by reference and
        // therefore has to run before choose returns.
        QTimer::singleShot(100, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions()) {
                entries << action->text();
                if (action->text() == choice)
                    menu->setActiveAction(action);
            }
            // Return triggers the entry made active above. Without a match the menu is closed, so
            // that the press does not stay stuck in it.
            if (entries.contains(choice))
                QTest::keyClick(menu, Qt::Key_Return);
            else
                menu->close();
        });
        QTest::mousePress(viewer, Qt::RightButton, Qt::ControlModifier, QPoint(300, 300));
        QTest::mouseRelease(viewer, Qt::RightButton, Qt::ControlModifier, QPoint(300, 300));
        return entries;
    }
};

} // namespace

TEST_F(ViewerBodiesTest, ShowMassSpringTogglesASteppingNetDrawnOverTheFrame)
{
    const QImage before = viewer->grabFramebuffer();
    EXPECT_EQ(count(before, netColour), 0);
    EXPECT_FALSE(viewer->isBodyShown(GLWidget::ShowMassSpring));
    // There is no body before the first showing, which is why the pointer is fetched only after
    // the toggle and a grab.
    EXPECT_EQ(viewer->body(GLWidget::ShowMassSpring), nullptr);

    viewer->toggleBody(GLWidget::ShowMassSpring);
    EXPECT_TRUE(viewer->isBodyShown(GLWidget::ShowMassSpring));
    EXPECT_FALSE(viewer->isBodyShown(GLWidget::ShowSkeleton));
    const QImage first = viewer->grabFramebuffer();
    const auto* net = viewer->body(GLWidget::ShowMassSpring);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->particles.size(), 16u);
    // About a thousand pixels of lines lie inside the default view.
    EXPECT_GT(count(first, netColour), 1000);
    // The spring from (1, 1) to (2, 1) and the one from (2, 0) to (2, 1).
    EXPECT_TRUE(springDrawn(first, viewer, GLWidget::ShowMassSpring, 4, netColour));
    EXPECT_TRUE(springDrawn(first, viewer, GLWidget::ShowMassSpring, 18, netColour));
    // The background is still there, and the axis, drawn afterwards, looks
    // exactly as without the net: the drawing left no GL state behind.
    EXPECT_EQ(first.pixelColor(5, 5), QColor(Qt::white));
    // Any pixel that is not white in the frame without the net counts as axis, and it is compared
    // exactly, without the tolerance of near.
    int axisPixels = 0;
    int changedAxisPixels = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixelColor(x, y) != QColor(Qt::white)) {
                ++axisPixels;
                changedAxisPixels += first.pixelColor(x, y) != before.pixelColor(x, y);
            }
    // Guards the next check: with no axis pixels found, zero changed ones would prove nothing.
    EXPECT_GT(axisPixels, 100);
    EXPECT_EQ(changedAxisPixels, 0);

    // Each frame steps the plucked net once.
    const std::vector<Vec3f> drawn = positions(net);
    const QImage second = viewer->grabFramebuffer();
    // The pointer still refers to the same body, so reading it again after the grab shows the
    // step.
    EXPECT_NE(positions(net), drawn);
    EXPECT_NE(first, second);
    // The probe uses the positions left after the grab, so it also checks that the frame was drawn
    // from that state, to within a pixel.
    EXPECT_TRUE(springDrawn(second, viewer, GLWidget::ShowMassSpring, 4, netColour));

    viewer->toggleBody(GLWidget::ShowMassSpring);
    EXPECT_FALSE(viewer->isBodyShown(GLWidget::ShowMassSpring));
    EXPECT_EQ(count(viewer->grabFramebuffer(), netColour), 0);
}

TEST_F(ViewerBodiesTest, MenuEntriesShowAndHideTheStickFigure)
{
    const QStringList entries = choose("show Skeleton");
    // Comparing whole lists fixes the number, the texts and the order of the entries.
    EXPECT_EQ(entries, (QStringList{"show MassSpring", "show Skeleton"}));
    EXPECT_TRUE(viewer->isBodyShown(GLWidget::ShowSkeleton));
    EXPECT_FALSE(viewer->isBodyShown(GLWidget::ShowMassSpring));

    const QImage frame = viewer->grabFramebuffer();
    EXPECT_GT(count(frame, figureColour), 500);
    EXPECT_EQ(count(frame, netColour), 0);
    // Left upper arm (-1, 0) to (-2, 0.2), and hip to foot (0, 1) to (0, -2).
    EXPECT_TRUE(springDrawn(frame, viewer, GLWidget::ShowSkeleton, 12, figureColour));
    EXPECT_TRUE(springDrawn(frame, viewer, GLWidget::ShowSkeleton, 8, figureColour));

    choose("show MassSpring");
    EXPECT_TRUE(viewer->isBodyShown(GLWidget::ShowMassSpring));
    const QImage both = viewer->grabFramebuffer();
    EXPECT_GT(count(both, netColour), 1000);
    // The bound is lower than for the figure alone, since lines of the net can cover some of its
    // pixels.
    EXPECT_GT(count(both, figureColour), 300);

    choose("show Skeleton");
    EXPECT_FALSE(viewer->isBodyShown(GLWidget::ShowSkeleton));
    EXPECT_TRUE(viewer->isBodyShown(GLWidget::ShowMassSpring));
    EXPECT_EQ(count(viewer->grabFramebuffer(), figureColour), 0);
}

TEST_F(ViewerBodiesTest, PluckedBodiesSettleAndTheGLStateIsRestored)
{
    // With 150 grabs for fifteen seconds, each frame advances the body by a tenth of a second.
    viewer->toggleBody(GLWidget::ShowSkeleton);
    // Fifteen seconds of frames: the pluck has died down, nothing blew up.
    for (int i = 0; i < 150; ++i)
        viewer->grabFramebuffer();
    const auto* figure = viewer->body(GLWidget::ShowSkeleton);
    for (const auto& s : figure->springs) {
        const float length =
            (figure->particle(s->particleIndices[0])->position - figure->particle(s->particleIndices[1])->position)
                .length();
        // A simulation that blew up fails here as well, because a NaN length is not within any
        // tolerance.
        EXPECT_NEAR(length, s->restValue, 1e-2f);
    }

    // Sets values that line drawing is likely to change, so that a missing restore shows up after
    // the grab.
    viewer->makeCurrent();
    glEnable(GL_LIGHTING);
    glLineWidth(1.0f);
    glColor3f(0.25f, 0.25f, 0.25f);
    viewer->doneCurrent();
    viewer->grabFramebuffer();
    // Made current again instead of relying on what the grab leaves behind; the queries below need
    // the viewer's context.
    viewer->makeCurrent();
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLfloat width = 0.0f;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
    // An error flag stays set until it is read, so this can also catch an error raised while the
    // frame was drawn.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    viewer->doneCurrent();
}
