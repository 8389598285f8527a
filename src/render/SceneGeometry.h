#pragma once

// The triangles a scene pass drew, for the ray-traced reference: every
// entity's frame drawn last (an animated entity advances after each draw),
// every sub-mesh whose material is registered (the others draw nothing),
// each vertex through its sub-mesh's world matrix and then through `space`
// (the view matrix for a G-buffer in view space, the identity for world
// space). Mesh positions already sit in the unit box the importers made.
// Triangles of alpha-tested materials carry their texture coordinates and
// their material's mask (read back from its texture), so the reference sees
// through the same holes as the G-buffer. Needs the GL context current.

#include "render/ReferenceAO.h"
#include "math/Math.h"

namespace Kavren {

class Scene;

TriangleSoup gatherSceneTriangles(const Scene& scene, const Matrix4& space);

} // namespace Kavren
