// The workbench side of the import benchmarks: Mesh::load, everything up to
// the GPU buffers.
//
//   workbench_import read <file>     Mesh::load, ms
//   workbench_import memory <file>   peak resident memory the load adds, MB

#include "BenchSupport.h"

#include "platform/Memory.h"

#include "scene/Mesh.h"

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
    if (mode != "read" && mode != "memory") {
        std::cerr << "usage: workbench_import read <file> | memory <file>\n";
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
    if (mode == "read")
        Bench::printResult(timing.wall, timing.cpu);
    else
        Bench::printResult((Bench::peakResidentKilobytes() - before) / 1024.0);
    std::_Exit(0);
}
