/*
 * Takes SkeletonFile through load, readBones and buildMassSpring on files that are missing,
 * malformed, cyclic or full of numbers a float cannot hold, and compares the captured output with
 * the exact text expected. One table drives a loop in which each row gets its own file object,
 * body and skeleton. The body is stepped even after a failed load, so an empty body has to survive
 * that too. A well-formed figure is read last, in the same process and directory, to show that the
 * failures left nothing behind.
 */
#include "animation/MassSpring.h"
#include "animation/Skeleton.h"
#include "animation/SkeletonFile.h"

#include "support/MemoryProbe.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kavren;
using namespace Kavren::MassSpring;
using Kavren::Test::captureOutput;

// Skeleton files from other people: what is no document, numbers that are
// not finite, hierarchies that loop. Each ends with a clear message on
// standard output, a body whose particles stay finite while it is stepped,
// and the next file read as usual.

namespace {

// These files fail before the parser reads a row, so the location is 0:0.
std::string report(const std::string& path, int id, const std::string& description)
{
    // The description appears twice, once after the error number and once after the location: id
    // 12 for empty.xml gives "error #12 : Error document empty." and then "empty.xml:0:0: Error
    // document empty.".
    return "erreur while loading\nerror #" + std::to_string(id) + " : " + description + "\n" + path +
           ":0:0: " + description + "\n";
}

// Rejects infinities as well as NaN, in each component.
bool finite(const Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Positions are offsets from the parent bone, so the joints lie at y = 1, 0 and -1 from hips to
// foot.
const char* const figure = R"(<skeleton><bones>
  <bone name="hips"><position y="1"/></bone><bone name="knee"><position y="-1"/></bone>
  <bone name="foot"><position y="-1"/></bone></bones>
  <bonehierarchy><boneparent bone="knee" parent="hips"/><boneparent bone="foot" parent="knee"/></bonehierarchy>
  <massspringskeleton><bones><bone name="hips"/><bone name="knee"/><bone name="foot"/></bones>
  <muscles><muscle basebone="knee" bone="foot" x="0.5"/></muscles></massspringskeleton></skeleton>)";

} // namespace

TEST(HostileSkeletonFileTest, EveryCaseEndsWithAMessageAndAFiniteBody)
{
    // The cases are loaded by relative name, which is why the expected messages hold no directory.
    // The directory must therefore exist before the first load.
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("folder.xml/inside.txt", "a folder");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe.xml").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("no-such-file", (dir.path() + "/dangling.xml").c_str()), 0);
    std::string deep = "<skeleton>";
    // No element is closed. A parser that recurses once per level without a limit could run out of
    // stack here; the expected result is an ordinary parse error.
    for (int i = 0; i < 100000; ++i)
        deep += "<bones>";
    // In nan.xml, 1e39 is a well-formed number but beyond the float range (about 3.4e38), so it is
    // reported like the infinities. The prismatic muscle's message is expected before the plain
    // muscle's although the file has them the other way round: the output does not follow document
    // order.
    const struct {
        const char* name;
        std::string content; // written unless empty and the path exists
        bool loads;
        std::string out;
        std::size_t bones;
    } cases[] = {
        {"folder.xml", "", false, report("folder.xml", 2, "Failed to open file"), 0},
        {"pipe.xml", "", false, report("pipe.xml", 2, "Failed to open file"), 0},
        {"dangling.xml", "", false, report("dangling.xml", 2, "Failed to open file"), 0},
        {"empty.xml", "", false, report("empty.xml", 12, "Error document empty."), 0},
        {"deep.xml", deep, false, report("deep.xml", 3, "Error parsing Element."), 0},
        {"nan.xml", R"(<skeleton><bones><bone name="a"><position x="nan" y="inf" z="-inf"/></bone>
  <bone name="b"><position x="1e39" y="2"/></bone></bones>
  <bonehierarchy><boneparent bone="b" parent="a"/></bonehierarchy>
  <massspringskeleton><bones><bone name="a"/><bone name="b"/></bones>
  <muscles><muscle basebone="b" bone="a" x="nan"/><prismaticalmuscle basebone="b" bone="a" y="-inf"/></muscles>
  </massspringskeleton></skeleton>)",
         true,
         "line 1: position x=\"nan\" is not a finite number; read as 0\n"
         "line 1: position y=\"inf\" is not a finite number; read as 0\n"
         "line 1: position z=\"-inf\" is not a finite number; read as 0\n"
         "line 2: position x=\"1e39\" is not a finite number; read as 0\n"
         "line 5: prismaticalmuscle y=\"-inf\" is not a finite number; read as 0\n"
         "line 5: muscle x=\"nan\" is not a finite number; read as 0\n",
         2},
        {"loop.xml", R"(<skeleton><bones><bone name="a"/><bone name="b"/></bones>
  <bonehierarchy><boneparent bone="a" parent="b"/><boneparent bone="b" parent="a"/></bonehierarchy>
  <massspringskeleton><bones><bone name="a"/><bone name="b"/></bones></massspringskeleton></skeleton>)",
         true, "cycle in bone hierarchy: b -> a -> b; b is treated as a root\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat info;
        // lstat looks at the link itself. With stat, dangling.xml would count as absent and be
        // written to, and the case would be lost. empty.xml does not exist yet, so it is written
        // with its empty content.
        if (::lstat((dir.path() + "/" + c.name).c_str(), &info) != 0)
            dir.write(c.name, c.content);
        SkeletonFile file;
        Kavren::MassSpring::MassSpring body;
        Skeleton skeleton(&body);
        bool loaded = false;
        // The && chain stops at the first failure, so a file that does not load prints its report
        // once.
        const auto output =
            captureOutput([&] { loaded = file.load(c.name) && file.readBones() && file.buildMassSpring(skeleton); });
        EXPECT_EQ(loaded, c.loads);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(skeleton.bones.size(), c.bones);
        // Twenty steps give a NaN or infinity in one particle time to spread along the springs
        // before the positions are checked.
        body.step(20);
        skeleton.updateOrientations();
        for (const auto& p : body.particles)
            EXPECT_TRUE(finite(p->position));
    }

    dir.write("figure.xml", figure);
    SkeletonFile file;
    Kavren::MassSpring::MassSpring body;
    Skeleton skeleton(&body);
    captureOutput([&] { ASSERT_TRUE(file.load("figure.xml") && file.readBones() && file.buildMassSpring(skeleton)); });
    EXPECT_EQ(skeleton.bones.size(), 3u);
    // The offsets add up along the hierarchy: 1 - 1 - 1 = -1.
    EXPECT_EQ(skeleton.findBone("foot")->anchor(), Vec3f(0, -1, 0));
}
