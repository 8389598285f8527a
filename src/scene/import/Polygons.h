#pragma once

// Triangles for the polygons mesh files hold.

#include "math/Math.h"

#include <array>
#include <cstddef>
#include <vector>

namespace Kavren {
namespace Import {

using Triangle = std::array<std::size_t, 3>;

// Triangles covering the polygon whose corners lie at points, in order, as
// positions in that list. A convex polygon without repeated corners becomes
// a fan from its first corner; any other is cut into ears in its own plane,
// so concave outlines and holes joined to the outline by a slit (a corner
// pair visited twice) are covered right. A polygon with points that are not
// finite keeps the fan, and so does what is left of one whose clipping has
// compared clippingBudget corners: clipping costs the square of the corners
// or more, and a hostile file must not hang the reader.
void triangulatePolygon(const std::vector<Vec3f>& points, std::vector<Triangle>& triangles);

constexpr std::size_t clippingBudget = std::size_t(1) << 26;

// Twice the area of the triangles, each taken in the polygon's plane with
// its sign (for tests and checks: equal to the polygon's own for a right
// triangulation).
double signedDoubleArea(const std::vector<Vec3f>& points, const std::vector<Triangle>& triangles);
// Twice the polygon's own signed area (shoelace in its plane).
double signedDoubleArea(const std::vector<Vec3f>& points);

} // namespace Import
} // namespace Kavren
