// The floor of the import benchmarks: OpenMesh's read_mesh alone, and
// assimp's import with smooth normals for comparison.
//
//   floor_import generate <folder>   writes the 1 000 000-triangle grid as grid.ply, .obj (+ .mat), .off, .stl
//   floor_import read <file>         read_mesh, ms
//   floor_import memory <file>       peak resident memory the read adds, MB
//   floor_import assimp <file>       assimp with aiProcess_GenSmoothNormals, ms

#include "BenchSupport.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <iostream>

namespace {

using TriMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// A wavy grid of columns x rows quads, two triangles each, with texture
// coordinates and normals; the faces are coloured in eight bands so the
// import builds several sub-meshes.
void makeGrid(TriMesh& mesh, int columns, int rows)
{
    mesh.request_face_colors();
    mesh.request_vertex_texcoords2D();
    mesh.request_vertex_normals();
    mesh.request_face_normals();
    std::vector<TriMesh::VertexHandle> v;
    v.reserve(static_cast<std::size_t>(columns + 1) * (rows + 1));
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) {
            v.push_back(mesh.add_vertex(
                TriMesh::Point(x * 0.01f, y * 0.01f, 0.05f * std::sin(x * 0.05f) * std::cos(y * 0.07f))));
            mesh.set_texcoord2D(v.back(), TriMesh::TexCoord2D(float(x) / columns, float(y) / rows));
        }
    auto at = [&](int x, int y) { return v[static_cast<std::size_t>(y) * (columns + 1) + x]; };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const int band = (8 * x) / columns;
            const TriMesh::Color colour(static_cast<unsigned char>(30 * band), 128,
                                        static_cast<unsigned char>(255 - 30 * band));
            mesh.set_color(mesh.add_face(at(x, y), at(x + 1, y), at(x + 1, y + 1)), colour);
            mesh.set_color(mesh.add_face(at(x, y), at(x + 1, y + 1), at(x, y + 1)), colour);
        }
    mesh.update_normals();
}

int generate(const std::string& folder)
{
    TriMesh grid;
    makeGrid(grid, 1000, 500);
    using Options = OpenMesh::IO::Options;
    const std::pair<const char*, Options> files[] = {
        {"grid.ply", Options(Options::Binary) + Options::FaceColor},
        {"grid.off", Options(Options::FaceColor)},
        {"grid.stl", Options(Options::Binary)},
        {"grid.obj", Options(Options::FaceColor) + Options::VertexTexCoord + Options::VertexNormal},
    };
    for (const auto& file : files) {
        if (!OpenMesh::IO::write_mesh(grid, folder + "/" + file.first, file.second)) {
            std::cerr << "cannot write " << folder << "/" << file.first << "\n";
            return 1;
        }
    }
    std::printf("%zu triangles\n", grid.n_faces());
    return 0;
}

// The properties the workbench's importer asks for, which the readers need
// to hand over colours, materials and texture coordinates.
void readMesh(TriMesh& mesh, const std::string& path)
{
    mesh.request_vertex_normals();
    mesh.request_vertex_texcoords2D();
    mesh.request_halfedge_texcoords2D();
    mesh.request_face_texture_index();
    mesh.request_face_colors();
    OpenMesh::IO::Options options =
        OpenMesh::IO::Options::VertexTexCoord | OpenMesh::IO::Options::FaceTexCoord | OpenMesh::IO::Options::FaceColor;
    if (!OpenMesh::IO::read_mesh(mesh, path, options))
        std::cerr << "cannot read " << path << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    Bench::keepFreedMemory();
    const std::string mode = argc > 2 ? argv[1] : "";
    const std::string path = argc > 2 ? argv[2] : "";
    if (mode == "generate")
        return generate(path);
    if (mode == "read" || mode == "memory") {
        const long before = Bench::currentResidentKilobytes();
        TriMesh mesh;
        const Bench::Timing timing = Bench::timed([&] { Bench::quietly([&] { readMesh(mesh, path); }); });
        if (mesh.n_faces() == 0)
            return 1;
        if (mode == "read")
            Bench::printResult(timing.wall, timing.cpu);
        else
            Bench::printResult((Bench::peakResidentKilobytes() - before) / 1024.0);
        std::_Exit(0);
    }
    if (mode == "assimp") {
        Assimp::Importer importer;
        const aiScene* scene = nullptr;
        const Bench::Timing timing = Bench::timed(
            [&] { Bench::quietly([&] { scene = importer.ReadFile(path, aiProcess_GenSmoothNormals); }); });
        if (!scene || scene->mNumMeshes == 0) {
            std::cerr << "assimp: " << importer.GetErrorString() << "\n";
            return 1;
        }
        Bench::printResult(timing.wall, timing.cpu);
        std::_Exit(0);
    }
    std::cerr << "usage: floor_import generate <folder> | read <file> | memory <file> | assimp <file>\n";
    return 2;
}
