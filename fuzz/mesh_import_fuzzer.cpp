// Mesh files other tools write, read through Mesh::load (OFF, PLY, STL, OBJ
// through the OpenMesh importer, glTF, .glb, Collada, FBX and 3DS through
// assimp). The first byte picks the kind ("o" OFF, "p" PLY, "s" STL, "g"
// glTF, "b" .glb, "d" Collada, "f" FBX, "3" 3DS, anything else OBJ); the
// rest is the file. The mesh is drawn once so every index the importer kept
// is read by GL.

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
                             : kind == 'g' ? "mesh.gltf"
                             : kind == 'b' ? "mesh.glb"
                             : kind == 'd' ? "mesh.dae"
                             : kind == 'f' ? "mesh.fbx"
                             : kind == '3' ? "mesh.3ds"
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
