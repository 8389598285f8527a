// Importing a 1 000 000-triangle mesh through Mesh::load against OpenMesh's
// own read_mesh of the same file, per format. Run under xvfb-run from a
// release build; files go to a temporary folder (or the folder given).

#include <GL/glew.h>

#include "app/Registries.h"
#include "scene/Mesh.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's property arrays.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <sstream>
#include <unistd.h>
#include <fcntl.h>

namespace {

using TriMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// A wavy grid of columns × rows quads, two triangles each, the faces
// coloured in eight bands so the import builds several sub-meshes.
void makeGrid(TriMesh& mesh, int columns, int rows)
{
    mesh.request_face_colors();
    std::vector<TriMesh::VertexHandle> v;
    v.reserve(static_cast<std::size_t>(columns + 1) * (rows + 1));
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x)
            v.push_back(mesh.add_vertex(TriMesh::Point(x * 0.01f, y * 0.01f, 0.05f * std::sin(x * 0.05f) * std::cos(y * 0.07f))));
    auto at = [&](int x, int y) { return v[static_cast<std::size_t>(y) * (columns + 1) + x]; };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const int band = (8 * x) / columns;
            const TriMesh::Color colour(static_cast<unsigned char>(30 * band), 128, static_cast<unsigned char>(255 - 30 * band));
            mesh.set_color(mesh.add_face(at(x, y), at(x + 1, y), at(x + 1, y + 1)), colour);
            mesh.set_color(mesh.add_face(at(x, y), at(x + 1, y + 1), at(x, y + 1)), colour);
        }
}

double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The importer prints its progress; the figures should stand alone.
void quietly(const std::function<void()>& work)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = dup(1);
    const int err = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    work();
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(null);
    close(out);
    close(err);
}

} // namespace

int main(int argc, char** argv)
{
    // As the application would: keep freed memory instead of returning it to
    // the kernel, so first-touch costs do not dominate (see platform notes).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, -1);

    QGuiApplication application(argc, argv);
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface) || glewInit() != GLEW_OK) {
        std::cerr << "no GL context: run under xvfb-run\n";
        return 2;
    }

    QTemporaryDir temporary;
    const std::string folder = argc > 1 ? argv[1] : temporary.path().toStdString();
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;

    TriMesh grid;
    makeGrid(grid, 1000, 500);
    std::cout << "mesh: " << grid.n_vertices() << " vertices, " << grid.n_faces() << " triangles\n";
    struct Format {
        const char* file;
        OpenMesh::IO::Options options;
    } formats[] = {
        {"grid.ply", OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::FaceColor},
        {"grid.off", OpenMesh::IO::Options::FaceColor},
        {"grid.stl", OpenMesh::IO::Options::Binary},
        {"grid.om", OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::FaceColor},
        {"grid.obj", OpenMesh::IO::Options::FaceColor},
    };
    std::printf("%-10s %14s %14s %8s %10s\n", "file", "read_mesh [s]", "Mesh::load [s]", "ratio", "sub-meshes");
    for (const Format& f : formats) {
        const std::string path = folder + "/" + f.file;
        if (!OpenMesh::IO::write_mesh(grid, path, f.options)) {
            std::cerr << "cannot write " << path << "\n";
            continue;
        }
        double bestRead = 1e9;
        double bestLoad = 1e9;
        std::size_t subMeshes = 0;
        for (int r = 0; r < repeats; ++r) {
            bestRead = std::min(bestRead, seconds([&] {
                TriMesh mesh;
                mesh.request_vertex_normals();
                mesh.request_vertex_texcoords2D();
                mesh.request_halfedge_texcoords2D();
                mesh.request_face_texture_index();
                mesh.request_face_colors();
                OpenMesh::IO::Options options = OpenMesh::IO::Options::VertexTexCoord |
                                                OpenMesh::IO::Options::FaceTexCoord | OpenMesh::IO::Options::FaceColor;
                quietly([&] { OpenMesh::IO::read_mesh(mesh, path, options); });
            }));
            bestLoad = std::min(bestLoad, seconds([&] {
                Kavren::Mesh mesh(path);
                quietly([&] { mesh.load(path); });
                glFinish();
                subMeshes = mesh.getSubMeshes().size();
            }));
        }
        std::printf("%-10s %14.3f %14.3f %8.2f %10zu\n", f.file, bestRead, bestLoad, bestLoad / bestRead, subMeshes);
    }
    return 0;
}
