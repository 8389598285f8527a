/*
 * Follows a skeleton file from XML text to a body of particles and springs. The calls go in the
 * order load, readBones, buildMassSpring: the first checks the file, the second fills the bone
 * descriptions and their parent names, the third turns the bones listed under massspringskeleton
 * into particles and springs. The fixture's open and build wrap these steps and capture what they
 * print, so a test can demand silence or an exact message. Expected positions are sums of the
 * offsets from a bone up to its root.
 */
#include "animation/MassSpring.h"
#include "animation/Skeleton.h"
#include "animation/SkeletonFile.h"
#include "animation/Spring.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using Kavren::SkeletonFile;
using Kavren::Test::captureOutput;
using namespace Kavren::MassSpring;

namespace {

// The member order matters: workDir comes first so that it outlives the others, and body comes
// before skeleton, which holds a pointer to it.
class SkeletonFileTest : public ::testing::Test {
protected:
    // Writes the file and reads its bones.
    void open(const std::string& xml)
    {
        workDir.write("figure.xml", xml);
        // A failed assertion leaves the lambda, not the test, so the test goes on with whatever
        // was read.
        const auto output = captureOutput([&] {
            ASSERT_TRUE(file.load("figure.xml"));
            ASSERT_TRUE(file.readBones());
        });
        EXPECT_EQ(output.out, "");
    }

    // Builds the mass-spring skeleton; returns what was printed.
    std::string build()
    {
        bool built = false;
        const auto output = captureOutput([&] { built = file.buildMassSpring(skeleton); });
        EXPECT_TRUE(built);
        return output.out;
    }

    Vec3f anchorOf(const std::string& name) const
    {
        const Bone* bone = skeleton.findBone(name);
        // A missing bone gives a point that no test expects, so the comparison fails instead of a
        // null pointer being followed.
        return bone ? bone->anchor() : Vec3f(-99, -99, -99);
    }

    Kavren::Test::ScopedWorkingDirectory workDir;
    SkeletonFile file;
    MassSpring body;
    Skeleton skeleton{&body};
};

// The names keep their order in the list, on which some tests below depend. They are inserted
// unescaped, and an empty name gives a bone with name="".
std::string massSpringList(const std::vector<std::string>& names)
{
    std::string xml = "<massspringskeleton><bones>";
    for (const std::string& name : names)
        xml += "<bone name=\"" + name + "\"/>";
    return xml + "</bones></massspringskeleton>";
}

} // namespace

TEST_F(SkeletonFileTest, LoadChecksTheFileAndReadsNoContent)
{
    workDir.write("figure.xml", "<skeleton><bones><bone name=\"a\"/></bones></skeleton>");
    const auto output = captureOutput([&] { EXPECT_TRUE(file.load("figure.xml")); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(file.fileName, "figure.xml");
    // load leaves the descriptions empty even though the file declares a bone; readBones has to be
    // called to fill them.
    EXPECT_TRUE(file.bones.empty());
}

TEST_F(SkeletonFileTest, LoadFailuresPrintTheParserErrorAndReturnFalse)
{
    struct Case {
        const char* name;
        const char* path;
        const char* content; // null: write nothing
        const char* report;
        const char* location; // the added line naming file, row and column
    };
    // The case table keeps a pointer into this string, so it must not change or go away before the
    // loop ends.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<b>";
    // For the unclosed element, the two opening tags take 10 + 7 = 17 characters, so the wrong end
    // tag starts at column 18.
    const Case cases[] = {
        {"missing file", "absent.xml", nullptr, "error #2 : Failed to open file\n",
         "absent.xml:0:0: Failed to open file\n"},
        {"directory", "folder.xml", nullptr, "error #2 : Failed to open file\n",
         "folder.xml:0:0: Failed to open file\n"},
        {"unclosed element", "bad.xml", "<skeleton><bones></skeleton>", "error #8 : Error reading end tag.\n",
         "bad.xml:1:18: Error reading end tag.\n"},
        {"empty file", "empty.xml", "", "error #12 : Error document empty.\n",
         "empty.xml:0:0: Error document empty.\n"},
        {"nesting that would overflow the parser", "deep.xml", deep.c_str(), "error #3 : Error parsing Element.\n",
         "deep.xml:0:0: Error parsing Element.\n"},
    };
    workDir.write("folder.xml/inside.txt", "a directory named like a skeleton file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Null and empty differ: the empty file is created with no bytes, while the missing file
        // and the directory are left as they are.
        if (c.content)
            workDir.write(c.path, c.content);
        SkeletonFile f;
        bool loaded = true;
        bool read = true;
        bool built = true;
        // All three calls are made in spite of the failure. Each is expected to return false and
        // print the full report again, hence the threefold text below.
        const auto output = captureOutput([&] {
            loaded = f.load(c.path);
            read = f.readBones();
            built = f.buildMassSpring(skeleton);
        });
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(read);
        EXPECT_FALSE(built);
        const std::string report = std::string("erreur while loading\n") + c.report + c.location;
        EXPECT_EQ(output.out, report + report + report);
        EXPECT_EQ(output.err, "");
        // The name is kept even when the file could not be loaded.
        EXPECT_EQ(f.fileName, c.path);
        EXPECT_TRUE(f.bones.empty());
    }
    EXPECT_TRUE(skeleton.bones.empty());
}

TEST_F(SkeletonFileTest, ReadBonesFillsDescriptionsAndHierarchy)
{
    open(R"(<?xml version="1.0"?>
<skeleton>
  <bones>
    <bone name="hips" id="0"><position x="0" y="1" z="0"/></bone>
    <bone name="spine" id="x7"><position x="1" y="2" z="3"/><position y="0.5"/></bone>
    <bone name="leg"/>
    <bone name="leg" id="4"><position x="0.25" y="-1" z="0"/></bone>
  </bones>
  <bonehierarchy>
    <boneparent bone="spine" parent="hips"/>
    <boneparent bone="leg" parent="hips"/>
    <boneparent bone="tail" parent="spine"/>
  </bonehierarchy>
</skeleton>
<skeleton>
  <bones><bone name="spine" id="9"/></bones>
</skeleton>)");
    // The four are hips, spine, leg and tail: repeated names share one entry, and tail gets one
    // although no bones element declares it.
    ASSERT_EQ(file.bones.size(), 4u);
    const auto& hips = file.bones.at("hips");
    EXPECT_EQ(hips.id, 0);
    EXPECT_EQ(hips.name, "hips");
    EXPECT_EQ(hips.parentName, "");
    EXPECT_EQ(hips.position, Vec3f(0, 1, 0));
    // Declared twice: the second declaration counts, its parent included.
    const auto& leg = file.bones.at("leg");
    EXPECT_EQ(leg.id, 4);
    EXPECT_EQ(leg.position, Vec3f(0.25f, -1, 0));
    EXPECT_EQ(leg.parentName, "hips");
    // Redeclared in a later skeleton element: replaced entirely.
    const auto& spine = file.bones.at("spine");
    EXPECT_EQ(spine.id, 9);
    EXPECT_EQ(spine.position, Vec3f());
    EXPECT_EQ(spine.parentName, "");
    // Named only by the hierarchy.
    const auto& tail = file.bones.at("tail");
    EXPECT_EQ(tail.id, -1);
    EXPECT_EQ(tail.position, Vec3f());
    // The parent is stored as a name, so the later replacement of spine leaves this link in place.
    EXPECT_EQ(tail.parentName, "spine");
}

TEST_F(SkeletonFileTest, BoneWithoutIdGetsMinusOneAndLastPositionCounts)
{
    open(R"(<skeleton><bones>
      <bone name="a"><position x="5" y="5" z="5"/><position x="2"/></bone>
    </bones></skeleton>)");
    const auto& a = file.bones.at("a");
    EXPECT_EQ(a.id, -1);
    // The last position element replaces the earlier one as a whole: y and z are missing from it
    // and become 0 rather than staying 5.
    EXPECT_EQ(a.position, Vec3f(2, 0, 0));
}

TEST_F(SkeletonFileTest, SkippedIntermediateBoneAddsItsOffset)
{
    open(R"(<skeleton>
  <bones>
    <bone name="hips"><position x="0" y="1" z="0"/></bone>
    <bone name="knee"><position x="0" y="-0.5" z="0.25"/></bone>
    <bone name="ankle"><position x="0.5" y="-0.5" z="0"/></bone>
  </bones>
  <bonehierarchy>
    <boneparent bone="knee" parent="hips"/>
    <boneparent bone="ankle" parent="knee"/>
  </bonehierarchy>
  )" + massSpringList({"hips", "ankle"}) +
         "</skeleton>");
    EXPECT_EQ(build(), "");
    ASSERT_EQ(skeleton.bones.size(), 2u);
    const Bone* ankle = skeleton.bone(1);
    EXPECT_EQ(ankle->name, "ankle");
    EXPECT_EQ(ankle->parentIndex, 0);
    // The knee is described but not listed, so its offset goes into the ankle's: (0, -0.5, 0.25) +
    // (0.5, -0.5, 0) = (0.5, -1, 0.25). Adding the hips at (0, 1, 0) gives the anchor (0.5, 0,
    // 0.25).
    EXPECT_EQ(ankle->state.localPosition, Vec3f(0.5f, -1, 0.25f));
    EXPECT_EQ(ankle->anchor(), Vec3f(0.5f, 0, 0.25f));
    EXPECT_EQ(anchorOf("hips"), Vec3f(0, 1, 0));
    EXPECT_EQ(skeleton.bone(0)->children, (std::vector<int>{1}));
    // Two particles for each of the two listed bones; the skipped knee gets none.
    EXPECT_EQ(body.particles.size(), 4u);
    EXPECT_EQ(body.springs.size(), 3u);
}

TEST_F(SkeletonFileTest, ScaffoldsAndMusclesAreBuiltPlainMusclesFirst)
{
    open(R"(<skeleton>
  <bones>
    <bone name="hips"/>
    <bone name="thigh"><position y="-1"/></bone>
    <bone name="belly"><position x="1"/></bone>
  </bones>
  <bonehierarchy>
    <boneparent bone="thigh" parent="hips"/>
    <boneparent bone="belly" parent="hips"/>
  </bonehierarchy>
  <massspringskeleton>
    <bones><bone name="hips"/><bone name="thigh"/><bone name="belly"/></bones>
    <scaffoldbones><scaffoldbone first="thigh" second="belly"/><scaffoldbone first="thigh" second="nobody"/></scaffoldbones>
    <muscles>
      <prismaticalmuscle basebone="thigh" bone="belly" z="1"/>
      <muscle basebone="thigh" bone="belly" x="0.5"/>
    </muscles>
  </massspringskeleton>
</skeleton>)");
    // The scaffold that names "nobody" is dropped without a message.
    EXPECT_EQ(build(), "");
    const Bone* thigh = skeleton.findBone("thigh");
    ASSERT_NE(thigh, nullptr);
    // Bones 0..5, the muscle 6, the prismatic muscle 7.
    EXPECT_EQ(thigh->state.particles, (std::vector<int>{2, 3, 6, 7}));
    // Muscle positions are offsets from the base bone's anchor, here (0, -1, 0): x = 0.5 gives
    // (0.5, -1, 0), and z = 1 gives (0, -1, 1).
    EXPECT_EQ(body.particle(6)->position, Vec3f(0.5f, -1, 0));
    EXPECT_EQ(body.particle(7)->position, Vec3f(0, -1, 1));
    // 6 bone springs, 1 scaffold, 3 muscle springs, 4 prismatic muscle springs.
    ASSERT_EQ(body.springs.size(), 14u);
    // The scaffold joins the first particles of the two bones: thigh has 2 and 3, belly 4 and 5.
    EXPECT_EQ(body.springs[6]->particleIndices, (std::vector<int>{2, 4}));
    // The last spring ties the prismatic muscle to the plain one's particle, which must therefore
    // exist already, although the file lists the prismatic muscle first.
    EXPECT_EQ(body.springs.back()->particleIndices, (std::vector<int>{7, 6}));
}

TEST_F(SkeletonFileTest, HierarchyCyclesAreReportedAndTheBoneBecomesARoot)
{
    struct Case {
        const char* name;
        const char* hierarchy;
        std::vector<std::string> listed;
        const char* report;
        Vec3f anchor; // of "a"
    };
    // The offsets are a = 1, b = 2 and c = 4 along x. The walk up the parents stops at the first
    // repeated name but keeps the offsets passed on the way: a -> b -> c -> b gives 1 + 2 + 4 = 7,
    // and a -> b -> a gives 1 + 2 = 3. An empty parent name means no parent, even when a bone with
    // an empty name is listed, as in the last row.
    const Case cases[] = {
        {"own parent",
         R"(<boneparent bone="a" parent="a"/>)",
         {"a"},
         "cycle in bone hierarchy: a -> a; a is treated as a root\n",
         Vec3f(1, 0, 0)},
        {"parent of a parent comes back",
         R"(<boneparent bone="a" parent="b"/><boneparent bone="b" parent="c"/>
           <boneparent bone="c" parent="b"/>)",
         {"a"},
         "cycle in bone hierarchy: a -> b -> c -> b; a is treated as a root\n",
         Vec3f(7, 0, 0)},
        {"cycle through the bone itself",
         R"(<boneparent bone="a" parent="b"/><boneparent bone="b" parent="a"/>)",
         {"a"},
         "cycle in bone hierarchy: a -> b -> a; a is treated as a root\n",
         Vec3f(3, 0, 0)},
        {"listed bones are each other's parents",
         R"(<boneparent bone="a" parent="b"/><boneparent bone="b" parent="a"/>)",
         {"a", "b"},
         "cycle in bone hierarchy: b -> a -> b; b is treated as a root\n",
         Vec3f(3, 0, 0)},
        {"boneparent without attributes", R"(<boneparent/><boneparent bone="a"/>)", {"a", ""}, "", Vec3f(1, 0, 0)},
    };
    // Each row needs its own file, body and skeleton, since the bone counts below assume that
    // nothing was added before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkeletonFile f;
        MassSpring b;
        Skeleton s(&b);
        workDir.write("cycle.xml", std::string(R"(<skeleton><bones>
            <bone name="a"><position x="1"/></bone>
            <bone name="b"><position x="2"/></bone>
            <bone name="c"><position x="4"/></bone></bones>
            <bonehierarchy>)") + c.hierarchy +
                                       "</bonehierarchy>" + massSpringList(c.listed) + "</skeleton>");
        bool built = false;
        const auto output = captureOutput([&] {
            ASSERT_TRUE(f.load("cycle.xml"));
            ASSERT_TRUE(f.readBones());
            built = f.buildMassSpring(s);
        });
        EXPECT_TRUE(built);
        EXPECT_EQ(output.out, c.report);
        ASSERT_EQ(s.bones.size(), c.listed.size());
        const Bone* a = s.findBone("a");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->anchor(), c.anchor);
        // In the row with a and b listed, adding a first requires its parent b, and the walk from
        // b meets the cycle. So b is the one reported and cut loose at x = 2, and a hangs from it
        // at 2 + 1 = 3.
        if (c.listed.size() == 2) {
            const Bone* other = s.findBone(c.listed[1]);
            ASSERT_NE(other, nullptr);
            if (c.listed[1] == "b") {
                // b, cut loose, is the root a hangs from.
                EXPECT_EQ(other->parentIndex, -1);
                EXPECT_EQ(a->parent(), other);
                EXPECT_EQ(a->anchor(), Vec3f(3, 0, 0));
            }
        } else {
            EXPECT_EQ(a->parentIndex, -1);
        }
    }
}

// The names are listed in reverse, child before parent. Each bone must still end up with a higher
// index than its parent, because parentIndex refers to a bone already added.
TEST_F(SkeletonFileTest, AncestorListedLaterIsAddedBeforeItsDescendant)
{
    open(R"(<skeleton>
  <bones>
    <bone name="hips"><position y="1"/></bone>
    <bone name="knee"><position y="-0.5"/></bone>
    <bone name="foot"><position y="-0.5" z="0.5"/></bone>
  </bones>
  <bonehierarchy>
    <boneparent bone="knee" parent="hips"/>
    <boneparent bone="foot" parent="knee"/>
  </bonehierarchy>
  )" + massSpringList({"foot", "knee", "hips"}) +
         "</skeleton>");
    EXPECT_EQ(build(), "");
    ASSERT_EQ(skeleton.bones.size(), 3u);
    // Parents first: hips, knee, foot.
    EXPECT_EQ(skeleton.bone(0)->name, "hips");
    EXPECT_EQ(skeleton.bone(1)->name, "knee");
    EXPECT_EQ(skeleton.bone(2)->name, "foot");
    EXPECT_EQ(skeleton.bone(1)->parentIndex, 0);
    EXPECT_EQ(skeleton.bone(2)->parentIndex, 1);
    // Sum over the chain: y = 1 - 0.5 - 0.5 = 0, with z = 0.5 from the foot itself.
    EXPECT_EQ(anchorOf("foot"), Vec3f(0, 0, 0.5f));
    EXPECT_EQ(anchorOf("knee"), Vec3f(0, 0.5f, 0));
    EXPECT_EQ(body.springs.size(), 6u);
}

TEST_F(SkeletonFileTest, UndescribedListedBoneIsARootAtTheOrigin)
{
    open(R"(<skeleton>)" + massSpringList({"ghost"}) + "</skeleton>");
    EXPECT_EQ(build(), "");
    ASSERT_EQ(skeleton.bones.size(), 1u);
    // A name without any description counts as a bone with no parent and a zero offset, and no
    // message is printed.
    EXPECT_EQ(skeleton.bone(0)->parentIndex, -1);
    EXPECT_EQ(anchorOf("ghost"), Vec3f());
}
