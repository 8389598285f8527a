// XML meshes: the whole input is the file, loaded through Mesh::load and
// drawn once so every index the loader kept is read by GL.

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
    Fuzz::writeFile("mesh.xml", std::string(reinterpret_cast<const char*>(data), size));
    {
        Mesh mesh("fuzz");
        mesh.load("mesh.xml");
        mesh.draw();
    }
    glFinish();
    Fuzz::resetRegistries();
    return 0;
}
