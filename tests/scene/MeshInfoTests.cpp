#include <GL/glew.h>

#include "scene/MeshInfo.h"

#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace Kavren;

TEST(MeshInfo, TheFilesVerticesAndItsMaterialFilesNames)
{
    Kavren::Test::makeContextCurrent();
    Kavren::Test::ScopedWorkingDirectory dir;
    // A quad of four shared vertices in two triangles, two materials.
    Kavren::Test::writeFile("quad.mtl", "newmtl stone\nKd 0.5 0.5 0.5\nmap_Kd stone.png\n"
                                        "newmtl wall\nKd 1 0 0\n");
    Kavren::Test::writeFile("stone.png", "");
    Kavren::Test::writeFile("quad.obj", "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                        "usemtl stone\nf 1 2 3\nusemtl wall\nf 1 3 4\n");
    MeshInfo info;
    Kavren::Test::captureOutput([&] { EXPECT_TRUE(describeMeshFile("quad.obj", info)); });
    EXPECT_EQ(info.vertices, 4);
    EXPECT_EQ(info.triangles, 2);
    EXPECT_EQ(info.materials, (std::vector<std::string>{"stone", "wall"}));
    EXPECT_EQ(info.textures, std::vector<std::string>{"stone.png"});
    EXPECT_FLOAT_EQ(info.fileLow.x, 0.0f);
    EXPECT_FLOAT_EQ(info.fileHigh.y, 1.0f);

    Kavren::Test::writeFile("empty.obj", "not a mesh\n");
    Kavren::Test::captureOutput([&] { EXPECT_FALSE(describeMeshFile("empty.obj", info)); });
    EXPECT_EQ(info.vertices, 0);
}
