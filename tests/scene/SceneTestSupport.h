#pragma once

// Fixtures of the scene tests: meshes written by programs other than ours
// (OpenMesh's writers, assimp's exporter), a GL render target, small GPU
// programs.

#include "math/Math.h"

#include <memory>
#include <string>
#include <vector>

namespace Kavren {
class Mesh;
class Material;
class SubMesh;
namespace Test {

// Writes a triangle mesh through OpenMesh's writer for the path's extension
// (obj, off, ply, stl, om), with face colours when faces carry them.
bool writeWithOpenMesh(const std::string& path, const std::vector<Vec3f>& points,
                       const std::vector<std::vector<int>>& faces, const std::vector<Vec3f>& faceColours = {},
                       bool binary = false);

// An axis-aligned cube of side `size`, 8 vertices, 12 triangles.
void cube(std::vector<Vec3f>& points, std::vector<std::vector<int>>& faces, float size = 2.0f);
// A sphere by repeated subdivision of an octahedron (8 * 4^levels faces).
void sphere(std::vector<Vec3f>& points, std::vector<std::vector<int>>& faces, int levels);

// Runs "assimp export in out" (with "-fformat" when a format is named, as
// "stlb"); false when assimp is missing or fails.
bool assimpExport(const std::string& in, const std::string& out, const std::string& format = std::string());

std::size_t triangleCount(const Mesh& mesh);
Material* materialOf(const SubMesh& subMesh);

// An offscreen RGBA8 (or 32-bit float) + depth framebuffer, bound for its
// lifetime.
class RenderTarget {
public:
    enum Colour { Bytes, Floats };
    RenderTarget(int width, int height, Colour format = Bytes);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;
    void pixel(int x, int y, float rgba[4]) const;
    // Every pixel, RGBA, bottom row first.
    std::vector<float> pixels() const;

private:
    unsigned framebuffer = 0;
    unsigned colour = 0;
    unsigned depth = 0;
    int width;
    int height;
};

// Writes the two shader files under dir and registers the program.
void registerProgram(const std::string& dir, const std::string& name, const std::string& vertexSource,
                     const std::string& fragmentSource);

// Identity camera state for drawing straight into clip space.
void resetGLState();

} // namespace Test
} // namespace Kavren
