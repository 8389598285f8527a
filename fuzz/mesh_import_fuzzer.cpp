// Mesh files other tools write, read through Mesh::load (OFF, PLY, STL, OBJ
// through the OpenMesh importer). The first byte picks the kind ("o" OFF,
// "p" PLY, "s" STL, anything else OBJ); the rest is the file. The mesh is
// drawn once so every index the importer kept is read by GL.

#include <GL/glew.h>

#include "FuzzSupport.h"

#include "scene/Mesh.h"

using namespace Kavren;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::enterScratchDirectory();
    Fuzz::startGL(argc, argv);
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char kind = static_cast<char>(data[0]);
    const std::string path = kind == 'o'   ? "mesh.off"
                             : kind == 'p' ? "mesh.ply"
                             : kind == 's' ? "mesh.stl"
                                           : "mesh.obj";
    Fuzz::writeFile(path, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    {
        Mesh mesh("fuzz");
        mesh.load(path);
        mesh.draw();
    }
    glFinish();
    Fuzz::resetRegistries();
    return 0;
}
