#pragma once

// A camera a model file holds (glTF, FBX, Collada ... through assimp).

#include "math/Math.h"

#include <string>

namespace Kavren {

struct FileCamera {
    std::string name;
    Vec3f position{0.0f, 0.0f, 0.0f};
    // Unit length.
    Vec3f direction{0.0f, 0.0f, -1.0f};
    Vec3f up{0.0f, 1.0f, 0.0f};
    // Vertical, in radians; 0 when the file gives none.
    float fieldOfView = 0.0f;
};

} // namespace Kavren
