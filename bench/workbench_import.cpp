// The workbench side of the import benchmarks: Mesh::load, everything up to
// the GPU buffers.
//
//   workbench_import read <file>     Mesh::load, ms
//   workbench_import memory <file>   peak resident memory the load adds, MB
//   workbench_import arrays <file> <out>
//                                    the loaded arrays and each sub-mesh's name and indices
//                                    written raw to <out>, to compare two builds byte for byte

#include "BenchSupport.h"

#include "platform/Memory.h"

#include "scene/Mesh.h"

#include <cstdio>
#include <iostream>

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
    if (mode != "read" && mode != "memory" && !(mode == "arrays" && argc > 3)) {
        std::cerr << "usage: workbench_import read <file> | memory <file> | arrays <file> <out>\n";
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
    if (mode == "read")
        Bench::printResult(timing.wall, timing.cpu);
    else
        Bench::printResult((Bench::peakResidentKilobytes() - before) / 1024.0);
    std::_Exit(0);
}
