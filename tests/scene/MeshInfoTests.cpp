#include <GL/glew.h>

#include "scene/MeshInfo.h"

#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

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

// Sub-meshes are listed by what the file calls their materials; the
// importer's own names (the path, "emptyMap" and a number) never show.
TEST(MeshInfo, SubMeshesByTheFilesMaterialNamesElseNumbered)
{
    Kavren::Test::makeContextCurrent();
    Kavren::Test::ScopedWorkingDirectory dir;
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n";
    Kavren::Test::writeFile("colours.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n"
                                           "newmtl stone\nKd 0.5 0.5 0.5\nnewmtl grey\nKd 0.5 0.5 0.5\n");
    struct Case {
        const char* file;
        std::string text;
        std::map<std::string, long long> subMeshes;
    };
    const std::vector<Case> cases = {
        // A material used twice is one sub-mesh.
        {"twice.obj",
         "mtllib colours.mtl\n" + square + "usemtl red\nf 1 2 3\nusemtl blue\nf 1 3 4\nusemtl red\nf 2 5 6\n",
         {{"red", 2}, {"blue", 1}}},
        // Two materials of one colour draw as one sub-mesh, named after both.
        {"alike.obj",
         "mtllib colours.mtl\n" + square + "usemtl grey\nf 1 2 3\nusemtl stone\nf 1 3 4\n",
         {{"grey, stone", 2}}},
        // A quad is two triangles of its material.
        {"quad.obj", "mtllib colours.mtl\n" + square + "usemtl blue\nf 1 2 3 4\n", {{"blue", 2}}},
        // Faces without a material, as before the first usemtl or under an
        // undefined one, are numbered like files without materials.
        {"before.obj",
         "mtllib colours.mtl\n" + square + "f 1 2 3\nusemtl red\nf 1 3 4\n",
         {{"material 1", 1}, {"red", 1}}},
        {"bare.obj", square + "f 1 2 3\nf 1 3 4\n", {{"material 1", 2}}},
        {"bare.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n", {{"material 1", 2}}},
    };
    for (const Case& c : cases) {
        Kavren::Test::writeFile(c.file, c.text);
        MeshInfo info;
        Kavren::Test::captureOutput([&] { EXPECT_TRUE(describeMeshFile(c.file, info)) << c.file; });
        const std::map<std::string, long long> found(info.subMeshes.begin(), info.subMeshes.end());
        EXPECT_EQ(found, c.subMeshes) << c.file;
        EXPECT_EQ(found.size(), info.subMeshes.size()) << c.file;
    }
}

// With no descriptor to spare for keeping the streams, the import prints as
// it would anyway, and the streams stay where they were afterwards.
TEST(MeshInfo, WithoutASpareDescriptorTheImportPrintsAndTheStreamsStay)
{
    Kavren::Test::makeContextCurrent();
    Kavren::Test::ScopedWorkingDirectory dir;
    Kavren::Test::writeFile("lone.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl nowhere\nf 1 2 3\n");
    MeshInfo info;
    const Kavren::Test::CapturedOutput printed = Kavren::Test::captureOutput([&] {
        // The two lowest free descriptors: only the first stays usable, so
        // the temporary file gets it and keeping a stream finds none.
        const int first = ::dup(0);
        const int second = ::dup(0);
        ::close(first);
        ::close(second);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(second);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const bool described = describeMeshFile("lone.obj", info);
        std::fprintf(stderr, "after the import\n");
        std::fflush(stderr);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_TRUE(described);
    });
    EXPECT_EQ(info.triangles, 1);
    EXPECT_NE(printed.err.find("Material 'nowhere' not defined"), std::string::npos) << printed.err;
    EXPECT_NE(printed.err.find("after the import"), std::string::npos) << printed.err;
    EXPECT_TRUE(info.messages.empty());
}
