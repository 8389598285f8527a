#pragma once

// The orbit both front-ends record: the camera turned in equal steps about
// a world axis through the world origin, one image per step.

#include <string>

namespace qglviewer {
class Camera;
class Vec;
} // namespace qglviewer

namespace Kavren {

// One step of 2π / views about axis (world coordinates) through the origin.
void orbitStep(qglviewer::Camera& camera, const qglviewer::Vec& axis, int views);
// The camera turns before each image: image i shows it after i + 1 steps
// and is numbered i, as "_00000", "_00001", …
std::string orbitImageNumber(int view);

} // namespace Kavren
