/*
 * Checks that the submenu offers the cameras held by the scene's files and that choosing one moves
 * the viewer's camera. The menu is read twice, before and after a file with a camera is added;
 * then the entry is triggered and the camera read straight away.
 */
#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "support/BundledWindow.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include <QGLViewer/camera.h>

using Kavren::Test::captureOutput;

namespace {

class FileCameraMenuTest : public Kavren::Test::BundledWindowFixture {
protected:
    QList<QAction*> entries()
    {
        QMenu* menu = window->getFileCameraSubmenu();
        EXPECT_NE(menu, nullptr);
        // A menu sends this signal before it opens; emitting it here brings the entries up to date
        // without a popup.
        emit menu->aboutToShow();
        return menu->actions();
    }
};

TEST_F(FileCameraMenuTest, TheCurrentScenesFileCamerasAreOffered)
{
    // The knot's PLY file holds no camera.
    QList<QAction*> none = entries();
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none.front()->text(), "no camera in the scene's files");
    EXPECT_FALSE(none.front()->isEnabled());

    dir.write("data/meshes/boxes.gltf", Kavren::Test::twoBoxesAndACameraGltf("close", "3, 0, 4", 0.3));
    ASSERT_TRUE(captureOutput([&] { window->addSceneFile("data/meshes/boxes.gltf", true); }).err.empty());
    QList<QAction*> offered = entries();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.front()->text(), "0: close");
    offered.front()->trigger();
    // The boxes span x -0.5 … 3.5: the unit box moves (3, 0, 4) to (0.375, 0, 1).
    const qglviewer::Camera* camera = viewer->camera();
    // The span of 4 gives a scale of 1/4 about the centre x = 1.5, so (3 - 1.5) / 4 = 0.375 and 4
    // / 4 = 1.
    EXPECT_NEAR(camera->position().x, 0.375, 1e-6);
    EXPECT_NEAR(camera->position().y, 0.0, 1e-6);
    EXPECT_NEAR(camera->position().z, 1.0, 1e-6);
    EXPECT_NEAR(camera->viewDirection().z, -1.0, 1e-6);
    EXPECT_NEAR(camera->upVector().y, 1.0, 1e-6);
    EXPECT_NEAR(camera->fieldOfView(), 0.3, 1e-6);
}

} // namespace
