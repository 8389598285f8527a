// Scene description files and the animation lists they name. Input pieces:
// the scene file (scene.xml), and the lists "list.anim" and "other.ani". The
// scratch folder holds a few meshes the scene and lists may name; the last
// scene is drawn twice so animated entities step through their frames.

#include <GL/glew.h>

#include "FuzzSupport.h"

#include "app/Registries.h"
#include "scene/Scene.h"

using namespace Kavren;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::enterScratchDirectory();
    Fuzz::startGL(argc, argv);
    Fuzz::writeFile("tri.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    Fuzz::writeFile("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
    Fuzz::writeFile("frame.xml",
                    R"(<mesh><submeshes><submesh material="m"><faces count="1"><face v1="0" v2="1" v3="2"/></faces>
<geometry vertexcount="3"><vertexbuffer positions="true"><vertex><position x="0"/></vertex>
<vertex><position x="1"/></vertex><vertex><position y="1"/></vertex></vertexbuffer></geometry>
</submesh></submeshes></mesh>)");
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> pieces = Fuzz::split(data, size, 3);
    Fuzz::writeFile("scene.xml", pieces[0]);
    Fuzz::writeFile("list.anim", pieces[1]);
    Fuzz::writeFile("other.ani", pieces[2]);
    SceneFileLoader loader;
    if (loader.loadScene("scene.xml") && loader.lastScene()) {
        loader.lastScene()->draw();
        loader.lastScene()->draw();
    }
    glFinish();
    Fuzz::resetRegistries();
    return 0;
}
