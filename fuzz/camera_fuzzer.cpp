// The camera file ./data/camera.ini, restored into the camera dock and from
// there into the viewer's camera, which must stay usable.

#include "FuzzSupport.h"

#include "panels/QGLCameraWidget.h"

#include <QGLViewer/qglviewer.h>
#include <cmath>
#include <cstdlib>

using namespace Kavren;

namespace {
// Both are created once and reused, and nothing here resets them, so camera state can carry over
// from one input to the next.
QGLViewer* viewer = nullptr;
QGLCameraWidget* dock = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::enterScratchDirectory();
    Fuzz::startQt(argc, argv);
    viewer = new QGLViewer();
    dock = new QGLCameraWidget("CameraEdit", viewer);
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::writeFile("data/camera.ini", std::string(reinterpret_cast<const char*>(data), size));
    dock->loadStateCamera();
    const qglviewer::Camera* camera = viewer->camera();
    const qglviewer::Vec position = camera->position();
    const qglviewer::Quaternion orientation = camera->orientation();
    // Every check feeds one flag: a field of view that is finite and above zero, three finite
    // position coordinates and four finite quaternion components.
    bool finite = std::isfinite(camera->fieldOfView()) && camera->fieldOfView() > 0.0;
    for (int i = 0; i < 3; ++i)
        finite = finite && std::isfinite(position[i]);
    for (int i = 0; i < 4; ++i)
        finite = finite && std::isfinite(orientation[i]);
    // Aborting is what makes libFuzzer report the input as a crash and keep it.
    if (!finite)
        std::abort();
    return 0;
}
