// The floor of the import benchmarks: OpenMesh's read_mesh alone, the whole
// job of an import done plainly (read, normals, unshared arrays, index lists,
// GPU buffers), and assimp's import with smooth normals for comparison.
//
//   floor_import generate <folder>   writes the 1 000 000-triangle grid as grid.ply, .obj (+ .mat), .off, .stl
//   floor_import read <file>         read_mesh, ms
//   floor_import memory <file>       peak resident memory the read adds, MB
//   floor_import job <file>          peak resident memory the whole job adds, MB (and a TIME line, ms);
//                                    a .glb or .gltf file read by assimp without post-processing
//   floor_import assimp <file>       assimp with aiProcess_GenSmoothNormals, ms
//   floor_import assimp-plain <file> assimp without post-processing (as the workbench reads glTF), ms
//   floor_import assimp-work <file>  assimp doing the workbench's work, ms: JoinIdenticalVertices (the
//                                    workbench's normals are averaged over corners that share a vertex),
//                                    ForceGenNormals (it computes normals whatever the file holds) and
//                                    GenSmoothNormals (area-weighted vertex normals). GenSmoothNormals
//                                    alone keeps a file's normals and welds nothing: less work.
//   floor_import limit <file>        the import's work written plainly on one thread, no OpenMesh
//                                    (bench/ImportLimit.h), ms
//   floor_import limit-check <file>  the same, then the digest of its arrays (bench/ImportDigest.h)

#include "BenchSupport.h"
#include "ImportLimit.h"

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <memory>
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
// to hand over colours, materials and texture coordinates; returns what the
// reader says it handed over.
OpenMesh::IO::Options readMesh(TriMesh& mesh, const std::string& path)
{
    mesh.request_vertex_normals();
    mesh.request_vertex_texcoords2D();
    mesh.request_face_texture_index();
    mesh.request_face_colors();
    OpenMesh::IO::Options options =
        OpenMesh::IO::Options::VertexTexCoord | OpenMesh::IO::Options::FaceTexCoord | OpenMesh::IO::Options::FaceColor;
    if (!OpenMesh::IO::read_mesh(mesh, path, options))
        std::cerr << "cannot read " << path << "\n";
    return options;
}

// What an import ends up holding, besides the OpenMesh mesh: the unshared
// triangle list and its index lists in memory, and their GPU buffers.
struct ImportedMesh {
    std::vector<float> positions, normals, texCoords;       // per corner: 3 + 3 + 2 floats
    std::map<std::uint32_t, std::vector<unsigned>> indices; // by face colour
    std::vector<GLuint> buffers;
    // Resident and peak resident kB after each step, for BENCH_VERBOSE: the
    // job runs with its output silenced.
    std::vector<std::pair<const char*, std::pair<long, long>>> steps;

    void step(const char* name)
    {
        steps.push_back({name, {Bench::currentResidentKilobytes(), Bench::peakResidentKilobytes()}});
    }
};

void uploadAll(ImportedMesh& out);

// The whole job, the plain way. The normals per corner are OpenMesh's own
// vertex normals, where the workbench computes crease-angle normals: the
// arrays have the same size either way, and memory is what this job
// measures.
void importMesh(TriMesh& mesh, ImportedMesh& out, const std::string& path)
{
    const OpenMesh::IO::Options options = readMesh(mesh, path);
    out.step("read_mesh");
    // Binary STL has neither colours nor texture coordinates, but OpenMesh's
    // STL reader claims both and leaves the properties as the memory held
    // them: its faces are white, as the workbench colours faces without one.
    const bool stl = path.size() > 4 && path.compare(path.size() - 4, 4, ".stl") == 0;
    const bool withTexCoords = options.vertex_has_texcoord() && !stl;
    if (stl)
        for (const TriMesh::FaceHandle face : mesh.faces())
            mesh.set_color(face, TriMesh::Color(255, 255, 255));
    mesh.request_face_normals();
    mesh.update_normals();
    out.step("normals");

    const std::size_t corners = 3 * mesh.n_faces();
    out.positions.reserve(3 * corners);
    out.normals.reserve(3 * corners);
    out.texCoords.reserve(2 * corners);
    std::map<std::uint32_t, std::size_t> counts;
    for (const TriMesh::FaceHandle face : mesh.faces()) {
        const TriMesh::Color& c = mesh.color(face);
        counts[(std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2]] += 3;
        for (const TriMesh::VertexHandle vertex : mesh.fv_range(face)) {
            const TriMesh::Point& p = mesh.point(vertex);
            const TriMesh::Normal& n = mesh.normal(vertex);
            out.positions.insert(out.positions.end(), {p[0], p[1], p[2]});
            out.normals.insert(out.normals.end(), {n[0], n[1], n[2]});
            if (withTexCoords) {
                const TriMesh::TexCoord2D& t = mesh.texcoord2D(vertex);
                out.texCoords.insert(out.texCoords.end(), {t[0], t[1]});
            } else {
                out.texCoords.insert(out.texCoords.end(), {0.0f, 0.0f});
            }
        }
    }
    out.step("arrays");
    // Each list allocated once at its size, as a careful program would.
    for (const auto& count : counts)
        out.indices[count.first].reserve(count.second);
    unsigned corner = 0;
    for (const TriMesh::FaceHandle face : mesh.faces()) {
        const TriMesh::Color& c = mesh.color(face);
        std::vector<unsigned>& list = out.indices[(std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2]];
        list.insert(list.end(), {corner, corner + 1, corner + 2});
        corner += 3;
    }
    out.step("index lists");

    uploadAll(out);
}

void uploadAll(ImportedMesh& out)
{
    out.buffers.push_back(
        Bench::uploadBuffer(GL_ARRAY_BUFFER, out.positions.size() * sizeof(float), out.positions.data()));
    out.buffers.push_back(Bench::uploadBuffer(GL_ARRAY_BUFFER, out.normals.size() * sizeof(float), out.normals.data()));
    out.buffers.push_back(
        Bench::uploadBuffer(GL_ARRAY_BUFFER, out.texCoords.size() * sizeof(float), out.texCoords.data()));
    for (const auto& list : out.indices)
        out.buffers.push_back(
            Bench::uploadBuffer(GL_ELEMENT_ARRAY_BUFFER, list.second.size() * sizeof(unsigned), list.second.data()));
    glFinish();
    out.step("GPU buffers");
}

// The same job for a file assimp reads (glTF): assimp without
// post-processing, as the workbench reads it, then per node and mesh the
// vertices placed by the node's world matrix, area-weighted vertex normals
// over the mesh's faces, the unshared corners, index lists by material;
// assimp's scene freed before the GPU buffers. Returns the triangles.
std::size_t importWithAssimp(ImportedMesh& out, const std::string& path)
{
    auto importer = std::make_unique<Assimp::Importer>();
    const aiScene* scene = importer->ReadFile(path, 0);
    if (!scene || !scene->mRootNode)
        return 0;
    out.step("assimp");
    std::size_t triangles = 0;
    std::vector<const aiNode*> pending{scene->mRootNode};
    std::vector<std::pair<const aiNode*, aiMatrix4x4>> placed;
    while (!pending.empty()) {
        const aiNode* node = pending.back();
        pending.pop_back();
        aiMatrix4x4 world;
        for (const aiNode* n = node; n; n = n->mParent)
            world = n->mTransformation * world;
        placed.emplace_back(node, world);
        for (unsigned i = 0; i < node->mNumChildren; ++i) {
            pending.push_back(node->mChildren[i]);
            for (unsigned m = 0; m < node->mChildren[i]->mNumMeshes; ++m)
                triangles += scene->mMeshes[node->mChildren[i]->mMeshes[m]]->mNumFaces;
        }
    }
    for (unsigned m = 0; m < scene->mRootNode->mNumMeshes; ++m)
        triangles += scene->mMeshes[scene->mRootNode->mMeshes[m]]->mNumFaces;
    out.positions.reserve(9 * triangles);
    out.normals.reserve(9 * triangles);
    out.texCoords.reserve(6 * triangles);
    std::map<std::uint32_t, std::size_t> counts;
    std::vector<aiVector3D> points, normals;
    std::size_t kept = 0;
    for (const auto& entry : placed) {
        for (unsigned m = 0; m < entry.first->mNumMeshes; ++m) {
            const aiMesh& part = *scene->mMeshes[entry.first->mMeshes[m]];
            points.resize(part.mNumVertices);
            normals.assign(part.mNumVertices, aiVector3D());
            for (unsigned v = 0; v < part.mNumVertices; ++v)
                points[v] = entry.second * part.mVertices[v];
            for (unsigned f = 0; f < part.mNumFaces; ++f) {
                const aiFace& face = part.mFaces[f];
                if (face.mNumIndices != 3)
                    continue;
                const aiVector3D& a = points[face.mIndices[0]];
                const aiVector3D n = (points[face.mIndices[1]] - a) ^ (points[face.mIndices[2]] - a);
                for (unsigned c = 0; c < 3; ++c)
                    normals[face.mIndices[c]] += n;
            }
            for (unsigned f = 0; f < part.mNumFaces; ++f) {
                const aiFace& face = part.mFaces[f];
                if (face.mNumIndices != 3)
                    continue;
                counts[part.mMaterialIndex] += 3;
                ++kept;
                for (unsigned c = 0; c < 3; ++c) {
                    const unsigned v = face.mIndices[c];
                    const aiVector3D n = normals[v].Length() > 0.0f ? aiVector3D(normals[v]).Normalize() : normals[v];
                    out.positions.insert(out.positions.end(), {points[v].x, points[v].y, points[v].z});
                    out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
                    if (part.HasTextureCoords(0))
                        out.texCoords.insert(out.texCoords.end(),
                                             {part.mTextureCoords[0][v].x, part.mTextureCoords[0][v].y});
                    else
                        out.texCoords.insert(out.texCoords.end(), {0.0f, 0.0f});
                }
            }
        }
    }
    out.step("arrays");
    for (const auto& count : counts)
        out.indices[count.first].reserve(count.second);
    unsigned corner = 0;
    for (const auto& entry : placed)
        for (unsigned m = 0; m < entry.first->mNumMeshes; ++m) {
            const aiMesh& part = *scene->mMeshes[entry.first->mMeshes[m]];
            std::vector<unsigned>& list = out.indices[part.mMaterialIndex];
            for (unsigned f = 0; f < part.mNumFaces; ++f)
                if (part.mFaces[f].mNumIndices == 3) {
                    list.insert(list.end(), {corner, corner + 1, corner + 2});
                    corner += 3;
                }
        }
    out.step("index lists");
    importer.reset();
    uploadAll(out);
    return kept;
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
    if (mode == "job") {
        // The workbench imports into its viewer's context: the driver's copy
        // of the buffers is part of the job.
        QGuiApplication application(argc, argv);
        Bench::OffscreenContext context;
        if (!context.create()) {
            std::cerr << "no GL context: run under xvfb-run\n";
            return 2;
        }
        const long before = Bench::currentResidentKilobytes();
        TriMesh mesh;
        ImportedMesh imported;
        // glTF (which OpenMesh does not read) through assimp.
        const bool gltf = path.size() > 4 && (path.compare(path.size() - 4, 4, ".glb") == 0 ||
                                              (path.size() > 5 && path.compare(path.size() - 5, 5, ".gltf") == 0));
        std::size_t triangles = 0;
        const Bench::Timing timing = Bench::timed([&] {
            Bench::quietly([&] {
                if (gltf) {
                    triangles = importWithAssimp(imported, path);
                } else {
                    importMesh(mesh, imported, path);
                    triangles = mesh.n_faces();
                }
            });
        });
        if (triangles == 0)
            return 1;
        const long peak = Bench::peakResidentKilobytes();
        if (std::getenv("BENCH_VERBOSE"))
            for (const auto& step : imported.steps)
                std::fprintf(stderr, "%-12s resident %8.1f MB  peak %8.1f MB\n", step.first,
                             (step.second.first - before) / 1024.0, (step.second.second - before) / 1024.0);
        std::printf("TIME %.6f %.6f\n", timing.wall, timing.cpu);
        Bench::printResult((peak - before) / 1024.0);
        std::_Exit(0);
    }
    if (mode == "limit" || mode == "limit-check") {
        QGuiApplication application(argc, argv);
        Bench::OffscreenContext context;
        if (!context.create()) {
            std::cerr << "no GL context: run under xvfb-run\n";
            return 2;
        }
        Bench::Limit::Imported imported;
        bool ok = false;
        const Bench::Timing timing = Bench::timed([&] { ok = Bench::Limit::import(path, imported); });
        if (!ok)
            return 1;
        if (mode == "limit")
            Bench::printResult(timing.wall, timing.cpu);
        else
            std::printf("%s\n", Bench::Limit::digest(imported).c_str()), std::fflush(stdout);
        std::_Exit(0);
    }
    if (mode == "assimp" || mode == "assimp-plain" || mode == "assimp-work") {
        Assimp::Importer importer;
        const aiScene* scene = nullptr;
        const unsigned steps = mode == "assimp"        ? aiProcess_GenSmoothNormals
                               : mode == "assimp-work" ? aiProcess_JoinIdenticalVertices | aiProcess_ForceGenNormals |
                                                             aiProcess_GenSmoothNormals
                                                       : 0u;
        const Bench::Timing timing =
            Bench::timed([&] { Bench::quietly([&] { scene = importer.ReadFile(path, steps); }); });
        if (!scene || scene->mNumMeshes == 0) {
            std::cerr << "assimp: " << importer.GetErrorString() << "\n";
            return 1;
        }
        Bench::printResult(timing.wall, timing.cpu);
        std::_Exit(0);
    }
    std::cerr << "usage: floor_import generate <folder> | read <file> | memory <file> | job <file> | assimp <file> | "
                 "assimp-plain <file> | assimp-work <file> | limit <file> | limit-check <file>\n";
    return 2;
}
