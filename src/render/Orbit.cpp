/*
 * Turns a viewer camera about the world origin in equal angular steps and builds the matching
 * image-number suffix.
 */
#include "render/Orbit.h"

#include <QGLViewer/camera.h>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <cstdio>

namespace Kavren {

void orbitStep(qglviewer::Camera& camera, const qglviewer::Vec& axis, int views)
{
    const float step = static_cast<float>(6.283185307179586 / views);
    qglviewer::ManipulatedCameraFrame* frame = camera.frame();
    // The rotation's axis must be in the frame's own coordinates, while the point is in world
    // ones.
    frame->rotateAroundPoint(qglviewer::Quaternion(frame->localTransformOf(axis), step), qglviewer::Vec(0.0, 0.0, 0.0));
}

std::string orbitImageNumber(int view)
{
    char number[16];
    std::snprintf(number, sizeof number, "_%05d", view);
    return number;
}

} // namespace Kavren
