// The sub-mesh OBJ reader with its material file. Input pieces: the OBJ text
// (written as model.obj) and the MTL text (written as model.mtl, which the
// OBJ names with "mtllib model.mtl"). The mesh is drawn once, so every index
// the reader kept is read by GL.

#include <GL/glew.h>

#include "FuzzSupport.h"

#include "scene/Mesh.h"
#include "scene/SubMeshObjReader.h"

#include <QImage>

using namespace Kavren;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::enterScratchDirectory();
    Fuzz::startGL(argc, argv);
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save("red.png");
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> pieces = Fuzz::split(data, size, 2);
    Fuzz::writeFile("model.obj", pieces[0]);
    Fuzz::writeFile("model.mtl", pieces[1]);
    {
        Mesh mesh("fuzz");
        SubMeshObjReader reader;
        if (reader.read("model.obj", mesh))
            mesh.draw();
    }
    glFinish();
    Fuzz::resetRegistries();
    return 0;
}
