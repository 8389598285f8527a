#include <GL/glew.h>

#include "scene/SceneTestSupport.h"

#include "scene/Mesh.h"
#include "scene/import/Polygons.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <locale>
#include <sstream>

using namespace Kavren;
using Kavren::Import::Triangle;

namespace {

// Twice the unsigned area of every triangle, summed: equal to twice the
// polygon's area only when the triangles cover it without overlapping.
double coveredDoubleArea(const std::vector<Vec3f>& points, const std::vector<Triangle>& triangles)
{
    double sum = 0.0;
    for (const Triangle& t : triangles) {
        const Vec3f n = (points[t[1]] - points[t[0]]).cross(points[t[2]] - points[t[0]]);
        sum += n.length();
    }
    return sum;
}

std::vector<Vec3f> ring(const std::vector<std::pair<float, float>>& xy, bool inXz = false)
{
    std::vector<Vec3f> points;
    for (const auto& p : xy)
        points.push_back(inXz ? Vec3f(p.first, 0.0f, p.second) : Vec3f(p.first, p.second, 0.0f));
    return points;
}

// A square ring of outer half side 2 and inner half side 1, the hole joined
// to the outline by a slit from (2, 0) to (1, 0): the slit's corners come
// twice.
std::vector<Vec3f> slitSquare()
{
    return ring(
        {{2, 0}, {2, 2}, {-2, 2}, {-2, -2}, {2, -2}, {2, 0}, {1, 0}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}, {1, 0}});
}

} // namespace

TEST(PolygonTriangulationTest, TrianglesCoverThePolygonOnce)
{
    const struct {
        const char* name;
        std::vector<Vec3f> points;
        double doubleArea;
        bool fan;
    } cases[] = {
        {"triangle", ring({{0, 0}, {1, 0}, {0, 1}}), 1.0, true},
        {"square", ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 2.0, true},
        {"clockwise square", ring({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), 2.0, true},
        {"square with a straight corner", ring({{0, 0}, {0.5f, 0}, {1, 0}, {1, 1}, {0, 1}}), 2.0, true},
        // Concave from the first corner on: a fan from it covers the notch.
        {"arrow", ring({{0, 0}, {2, -1}, {1, 0}, {2, 1}}), 2.0, false},
        {"L", ring({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}), 6.0, false},
        {"L upright", ring({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, true), 6.0, false},
        {"comb", ring({{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}),
         2 * 8.0, false},
        {"slit square", slitSquare(), 2 * 12.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Triangle> triangles;
        Import::triangulatePolygon(c.points, triangles);
        ASSERT_EQ(triangles.size(), c.points.size() - 2);
        EXPECT_NEAR(coveredDoubleArea(c.points, triangles), c.doubleArea, 1e-5);
        EXPECT_NEAR(std::fabs(Import::signedDoubleArea(c.points)), c.doubleArea, 1e-5);
        if (c.fan) {
            for (std::size_t i = 0; i < triangles.size(); ++i)
                EXPECT_EQ(triangles[i], (Triangle{0, i + 1, i + 2}));
        }
    }
}

// A polygon with a corner that is not a number keeps its fan: there is no
// plane to clip ears in.
TEST(PolygonTriangulationTest, PointsThatAreNotFiniteKeepTheFan)
{
    std::vector<Vec3f> points = ring({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    points[3].x = NAN;
    std::vector<Triangle> triangles;
    Import::triangulatePolygon(points, triangles);
    ASSERT_EQ(triangles.size(), 4u);
    EXPECT_EQ(triangles[3], (Triangle{0, 4, 5}));
}

class PolygonImportTest : public ::testing::Test {
protected:
    void SetUp() override { Kavren::Test::makeContextCurrent(); }

    static double meshDoubleArea(const Mesh& mesh)
    {
        double sum = 0.0;
        for (const auto& entry : mesh.subMeshes()) {
            const std::vector<unsigned>& indices = entry.second->indices;
            for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
                const Vec3f& a = mesh.positions[indices[i]];
                sum += (mesh.positions[indices[i + 1]] - a).cross(mesh.positions[indices[i + 2]] - a).length();
            }
        }
        return sum;
    }

    Kavren::Test::ScopedWorkingDirectory dir;
};

// LightWave's concave polygon (a ring whose hole is joined to the outline
// by a slit, 66 corners in one face) as assimp's test models ship it: its
// triangles cover the ring, not the disc.
TEST_F(PolygonImportTest, ConcavePolygonWithASlitCoversItsOwnArea)
{
    const std::string path = "/usr/share/assimp/models/OBJ/concave_polygon.obj";
    std::ifstream file(path);
    ASSERT_TRUE(file) << path << " (Debian's assimp-testmodels, scripts/install-deps --test)";
    std::vector<Vec3f> vertices, polygon;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "v") {
            Vec3f p;
            words >> p.x >> p.y >> p.z;
            vertices.push_back(p);
        } else if (keyword == "f") {
            std::string corner;
            while (words >> corner)
                polygon.push_back(vertices.at(std::stoul(corner) - 1));
        }
    }
    ASSERT_EQ(polygon.size(), 66u);
    Vec3f low(1e6f), high(-1e6f);
    for (const Vec3f& p : vertices)
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], p[axis]);
            high[axis] = std::max(high[axis], p[axis]);
        }
    const double scale = 1.0 / std::max({high.x - low.x, high.y - low.y, high.z - low.z});
    const double ringArea = std::fabs(Import::signedDoubleArea(polygon)) * scale * scale;

    Mesh mesh("concave");
    Kavren::Test::captureOutput([&] { mesh.load(path); });
    EXPECT_EQ(Kavren::Test::triangleCount(mesh), 64u);
    EXPECT_NEAR(meshDoubleArea(mesh), ringArea, 1e-4 * ringArea);
}

// One fan polygon of 400 000 corners (a disc) reads in linear time: the
// repeated-corner check and the convexity test take each corner once.
TEST_F(PolygonImportTest, HugeFanPolygonBecomesItsFan)
{
    const int corners = 400000;
    // Written in the C locale: the suite also runs under a comma-decimal one.
    std::ostringstream obj;
    obj.imbue(std::locale::classic());
    obj.precision(9);
    for (int i = 0; i < corners; ++i) {
        const double angle = 2.0 * M_PI * i / corners;
        obj << "v " << std::cos(angle) << ' ' << std::sin(angle) << " 0\n";
    }
    obj << 'f';
    for (int i = 1; i <= corners; ++i)
        obj << ' ' << i;
    obj << '\n';
    dir.write("fan.obj", obj.str());
    Mesh mesh("fan");
    Kavren::Test::captureOutput([&] { mesh.load("fan.obj"); });
    EXPECT_EQ(Kavren::Test::triangleCount(mesh), static_cast<std::size_t>(corners - 2));
}
