#include "scene/import/Polygons.h"

#include <cmath>

namespace Kavren {
namespace Import {

namespace {

struct Point2 {
    double x, y;
};

// Newell's normal: the polygon's plane, however concave it is.
void newellNormal(const std::vector<Vec3f>& points, double n[3])
{
    n[0] = n[1] = n[2] = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Vec3f& a = points[i];
        const Vec3f& b = points[(i + 1) % points.size()];
        n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
        n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
        n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
}

// The points seen along the normal's largest axis, turned so that the
// polygon runs counter-clockwise.
std::vector<Point2> projected(const std::vector<Vec3f>& points)
{
    double n[3];
    newellNormal(points, n);
    int axis = 2;
    if (std::fabs(n[0]) >= std::fabs(n[1]) && std::fabs(n[0]) >= std::fabs(n[2]))
        axis = 0;
    else if (std::fabs(n[1]) >= std::fabs(n[2]))
        axis = 1;
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    const bool flip = n[axis] < 0.0;
    std::vector<Point2> flat(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        flat[i] = Point2{points[i][u], flip ? -double(points[i][v]) : double(points[i][v])};
    return flat;
}

double cross(const Point2& a, const Point2& b, const Point2& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool same(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

void fan(std::size_t corners, std::vector<Triangle>& triangles)
{
    for (std::size_t i = 1; i + 1 < corners; ++i)
        triangles.push_back(Triangle{0, i, i + 1});
}

// Inside or on the edges of the counter-clockwise triangle abc.
bool inTriangle(const Point2& a, const Point2& b, const Point2& c, const Point2& p)
{
    return cross(a, b, p) >= 0.0 && cross(b, c, p) >= 0.0 && cross(c, a, p) >= 0.0;
}

// Ear clipping over a ring of corners: a corner is an ear when it turns
// left and no corner that turns right (or runs straight) lies in the
// triangle it cuts off; corners at the same place as one of the triangle's
// (a slit's two sides) do not count. When a pass finds no ear (the rest is
// degenerate or crosses itself), or once the corners compared reach
// clippingBudget, the rest becomes a fan.
void clipEars(const std::vector<Point2>& p, std::vector<Triangle>& triangles)
{
    const std::size_t n = p.size();
    std::vector<std::size_t> prev(n), next(n);
    for (std::size_t i = 0; i < n; ++i) {
        prev[i] = (i + n - 1) % n;
        next[i] = (i + 1) % n;
    }
    std::size_t budget = clippingBudget;
    auto isEar = [&](std::size_t b) {
        const std::size_t a = prev[b], c = next[b];
        if (cross(p[a], p[b], p[c]) <= 0.0)
            return false;
        for (std::size_t q = next[c]; q != a; q = next[q]) {
            if (budget > 0)
                --budget;
            if (same(p[q], p[a]) || same(p[q], p[b]) || same(p[q], p[c]))
                continue;
            if (cross(p[prev[q]], p[q], p[next[q]]) <= 0.0 && inTriangle(p[a], p[b], p[c], p[q]))
                return false;
        }
        return true;
    };
    std::size_t left = n;
    std::size_t at = 0;
    std::size_t tried = 0;
    while (left > 3) {
        if (isEar(at)) {
            triangles.push_back(Triangle{prev[at], at, next[at]});
            next[prev[at]] = next[at];
            prev[next[at]] = prev[at];
            --left;
            at = prev[at];
            tried = 0;
            continue;
        }
        at = next[at];
        if (++tried > left || budget == 0) {
            const std::size_t first = at;
            for (std::size_t b = next[first]; next[b] != first; b = next[b])
                triangles.push_back(Triangle{first, b, next[b]});
            return;
        }
    }
    triangles.push_back(Triangle{prev[at], at, next[at]});
}

} // namespace

void triangulatePolygon(const std::vector<Vec3f>& points, std::vector<Triangle>& triangles)
{
    triangles.clear();
    const std::size_t n = points.size();
    if (n < 3)
        return;
    bool finite = true;
    for (const Vec3f& point : points)
        finite = finite && std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
    if (n == 3 || !finite) {
        fan(n, triangles);
        return;
    }
    const std::vector<Point2> flat = projected(points);
    // Convex: every corner turns the same way (or runs straight), and no
    // corner comes twice.
    bool convex = true;
    for (std::size_t i = 0; i < n && convex; ++i) {
        const Point2& a = flat[(i + n - 1) % n];
        const Point2& b = flat[i];
        const Point2& c = flat[(i + 1) % n];
        convex = cross(a, b, c) >= 0.0 && !same(a, b);
    }
    if (convex) {
        fan(n, triangles);
        return;
    }
    clipEars(flat, triangles);
}

double signedDoubleArea(const std::vector<Vec3f>& points, const std::vector<Triangle>& triangles)
{
    const std::vector<Point2> flat = projected(points);
    double sum = 0.0;
    for (const Triangle& t : triangles)
        sum += cross(flat[t[0]], flat[t[1]], flat[t[2]]);
    return sum;
}

double signedDoubleArea(const std::vector<Vec3f>& points)
{
    const std::vector<Point2> flat = projected(points);
    double sum = 0.0;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const Point2& a = flat[i];
        const Point2& b = flat[(i + 1) % flat.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

} // namespace Import
} // namespace Kavren
