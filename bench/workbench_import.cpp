// The workbench side of the import benchmarks: Mesh::load, everything up to
// the GPU buffers.
//
//   workbench_import read <file>     Mesh::load, ms
//   workbench_import memory <file>   peak resident memory the load adds, MB
//   workbench_import check <file>    Mesh::load, then the digest of its arrays (bench/ImportDigest.h)
//   workbench_import arrays <file> <out>
//                                    the loaded arrays and each sub-mesh's name and indices
//                                    written raw to <out>, to compare two builds byte for byte

#include "BenchSupport.h"
#include "ImportDigest.h"

#include "platform/Memory.h"

#include "scene/Material.h"
#include "scene/MaterialRegistry.h"
#include "scene/Mesh.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

// What the import handed on, in the terms the limit floor computes it.
std::string digestOf(const Kavren::Mesh& mesh)
{
    std::vector<Bench::DigestGroup> groups;
    for (const auto& entry : mesh.subMeshes()) {
        const Kavren::SubMesh& subMesh = *entry.second;
        Bench::DigestGroup group;
        group.indices = subMesh.indices.data();
        group.count = subMesh.indices.size();
        if (const Kavren::Material* material = Kavren::MaterialRegistry::instance().find(subMesh.materialName)) {
            const Vec4f& diffuse = material->diffuse();
            const float rgb[3] = {diffuse.x, diffuse.y, diffuse.z};
            for (int c = 0; c < 3; ++c)
                group.colour[c] = static_cast<unsigned char>(std::lround(rgb[c] * 255.0f));
        }
        groups.push_back(group);
    }
    return Bench::importDigest(&mesh.positions[0].x, &mesh.normals[0].x, &mesh.texCoords[0].x, mesh.positions.size(),
                               groups);
}

} // namespace

int main(int argc, char** argv)
{
    Kavren::Platform::configureHeap();
    QGuiApplication application(argc, argv);
    Bench::OffscreenContext context;
    if (!context.create()) {
        std::cerr << "no GL context: run under xvfb-run\n";
        return 2;
    }
    const std::string mode = argc > 2 ? argv[1] : "";
    const std::string path = argc > 2 ? argv[2] : "";
    if (mode != "read" && mode != "memory" && mode != "check" && !(mode == "arrays" && argc > 3)) {
        std::cerr << "usage: workbench_import read <file> | memory <file> | check <file> | arrays <file> <out>\n";
        return 2;
    }
    const long before = Bench::currentResidentKilobytes();
    auto* mesh = new Kavren::Mesh(path);
    const Bench::Timing timing = Bench::timed([&] {
        Bench::quietly([&] {
            mesh->load(path);
            glFinish();
        });
    });
    if (mesh->subMeshes().empty())
        return 1;
    if (mode == "arrays") {
        std::FILE* out = std::fopen(argv[3], "wb");
        if (!out)
            return 1;
        auto write = [&](const void* data, std::size_t bytes) { std::fwrite(data, 1, bytes, out); };
        write(mesh->positions.data(), mesh->positions.size() * sizeof(Vec3f));
        write(mesh->normals.data(), mesh->normals.size() * sizeof(Vec3f));
        write(mesh->texCoords.data(), mesh->texCoords.size() * sizeof(Vec2f));
        for (const auto& entry : mesh->subMeshes()) {
            write(entry.first.c_str(), entry.first.size() + 1);
            write(entry.second->indices.data(), entry.second->indices.size() * sizeof(unsigned));
        }
        return std::fclose(out) == 0 ? 0 : 1;
    }
    if (mode == "check")
        std::printf("%s\n", digestOf(*mesh).c_str()), std::fflush(stdout);
    else if (mode == "read")
        Bench::printResult(timing.wall, timing.cpu);
    else
        Bench::printResult((Bench::peakResidentKilobytes() - before) / 1024.0);
    std::_Exit(0);
}
