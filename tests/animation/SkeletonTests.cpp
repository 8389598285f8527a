/*
 * Checks how a tree of bones is laid out as particles and springs in a shared MassSpring body, and
 * how bone orientations are read back from those particles. Tests add bones, place them with
 * setPosition, and then look into body.particles and body.springs by index, so the order of the
 * calls fixes the expected numbers. The orientation tests move particles by hand, call
 * updateOrientations and compare the stored quaternions. The remaining cases cover missing
 * parents, unknown names, bones without particles and a body that steps while at rest.
 */
#include "animation/MassSpring.h"
#include "animation/Skeleton.h"
#include "animation/Spring.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kavren::MassSpring;

namespace {

// Compares the four components with their signs, so q and -q, which stand for the same rotation,
// count as different here.
void expectQuaternion(const Quaternion& q, float x, float y, float z, float w)
{
    EXPECT_NEAR(q.x, x, 1e-6f);
    EXPECT_NEAR(q.y, y, 1e-6f);
    EXPECT_NEAR(q.z, z, 1e-6f);
    EXPECT_NEAR(q.w, w, 1e-6f);
}

// A quarter turn takes (x, y) to (-y, x): (1, 0, 0) becomes (0, 1, 0), and z stays as it is.
Vec3f turnedAboutZ(const Vec3f& p) { return Vec3f(-p.y, p.x, p.z); }

// A chain root -> a -> b -> c, each one unit along x from its parent.
struct Chain {
    // The body comes before the skeleton that is given its address: members are built in this
    // order and destroyed in reverse, so the pointer holds for the skeleton's whole life.
    MassSpring body;
    Skeleton skeleton{&body, "chain"};

    Chain()
    {
        skeleton.addBone("root", -1);
        skeleton.bone(0)->setPosition(Vec3f(0, 0, 0));
        for (const char* name : {"a", "b", "c"}) {
            // The parent index is worked out before the call adds the bone, so size() - 1 names
            // the previous bone: a gets parent 0, b gets 1 and c gets 2.
            const int index = skeleton.addBone(name, static_cast<int>(skeleton.bones.size()) - 1);
            skeleton.bone(index)->setPosition(Vec3f(1, 0, 0));
        }
    }
};

} // namespace

TEST(SkeletonTest, BonesRecordTheirParentsAndChildrenOnce)
{
    MassSpring body;
    Skeleton skeleton(&body, "figure");
    EXPECT_EQ(skeleton.name, "figure");
    EXPECT_EQ(skeleton.addBone("hips", -1), 0);
    Bone* spine = skeleton.bone(0)->createChild("spine");
    ASSERT_NE(spine, nullptr);
    EXPECT_EQ(spine->index, 1);
    EXPECT_EQ(spine->parentIndex, 0);
    EXPECT_EQ(spine->parent(), skeleton.bone(0));
    EXPECT_EQ(skeleton.addBone("leg", 0), 2);
    // Children are listed in the order they were added, whether they came through createChild or
    // through addBone.
    EXPECT_EQ(skeleton.bone(0)->children, (std::vector<int>{1, 2}));
    EXPECT_EQ(skeleton.bone(0)->parent(), nullptr);
    EXPECT_EQ(skeleton.findBone("spine"), spine);
    EXPECT_EQ(skeleton.findBone("tail"), nullptr);
    EXPECT_EQ(skeleton.bone(3), nullptr);
    EXPECT_EQ(skeleton.bone(-1), nullptr);
}

TEST(SkeletonTest, ParentIndexOfNoExistingBoneMakesARoot)
{
    MassSpring body;
    Skeleton skeleton(&body);
    // The skeleton is still empty here, so index 1 names no bone and the parent is stored as -1.
    EXPECT_EQ(skeleton.addBone("early", 1), 0);
    EXPECT_EQ(skeleton.bone(0)->parentIndex, -1);
    EXPECT_EQ(skeleton.addBone("late", 0), 1);
    // "early" did not become the child of the bone that later took index 1.
    EXPECT_EQ(skeleton.bone(0)->parent(), nullptr);
    EXPECT_EQ(skeleton.bone(0)->children, (std::vector<int>{1}));
}

TEST(SkeletonTest, SetPositionHangsTwoParticlesFromTheParentAnchorWithThreeSprings)
{
    MassSpring body;
    Skeleton skeleton(&body);
    skeleton.addBone("root", -1);
    Bone* root = skeleton.bone(0);
    EXPECT_EQ(root->anchor(), Vec3f());
    EXPECT_EQ(root->state.particle(0), -1);
    root->setPosition(Vec3f(1, 2, 3));
    EXPECT_EQ(root->state.particles, (std::vector<int>{0, 1}));
    EXPECT_EQ(root->anchor(), Vec3f(1, 2, 3));
    // The second particle sits one unit along -z from the anchor: (1, 2, 3) gives (1, 2, 2).
    EXPECT_EQ(body.particle(1)->position, Vec3f(1, 2, 2));
    EXPECT_TRUE(body.springs.empty());

    Bone* arm = root->createChild("arm");
    arm->setPosition(Vec3f(1, 0, 0));
    EXPECT_EQ(arm->state.localPosition, Vec3f(1, 0, 0));
    EXPECT_EQ(arm->anchor(), Vec3f(2, 2, 3));
    EXPECT_EQ(body.particle(3)->position, Vec3f(2, 2, 2));
    // The springs tie the root's two particles (0 and 1) together and brace the arm's anchor (2)
    // against both; particle 3 is in none of them. Particle 1 at (1, 2, 2) and particle 2 at (2,
    // 2, 3) are sqrt(1 + 0 + 1) apart.
    ASSERT_EQ(body.springs.size(), 3u);
    EXPECT_EQ(body.springs[0]->particleIndices, (std::vector<int>{0, 1}));
    EXPECT_EQ(body.springs[1]->particleIndices, (std::vector<int>{0, 2}));
    EXPECT_EQ(body.springs[2]->particleIndices, (std::vector<int>{1, 2}));
    EXPECT_FLOAT_EQ(body.springs[2]->restValue, std::sqrt(2.0f));
    EXPECT_EQ(body.springs[2]->stiffness, 1.5f);
    EXPECT_EQ(body.springs[2]->damping, 0.5f);
    for (const auto& p : body.particles) {
        EXPECT_EQ(p->mass, 1.0f);
        EXPECT_TRUE(p->movable);
    }
}

TEST(SkeletonTest, ScaffoldsAndMusclesJoinTheNamedBones)
{
    MassSpring body;
    Skeleton skeleton(&body);
    skeleton.addBone("hips", -1);
    skeleton.bone(0)->setPosition(Vec3f(0, 0, 0));
    skeleton.addBone("thigh", 0);
    skeleton.bone(1)->setPosition(Vec3f(0, -1, 0));
    skeleton.addBone("other", 0);
    skeleton.bone(2)->setPosition(Vec3f(1, 0, 0));
    // Each of the two child bones brought three springs, and each of the three bones two
    // particles. The indices below are counted from these sizes.
    const size_t bodySprings = body.springs.size();     // 6
    const size_t bodyParticles = body.particles.size(); // 6

    skeleton.addScaffold("thigh", "other");
    ASSERT_EQ(body.springs.size(), bodySprings + 1);
    // The first particle of a bone is its anchor, so thigh is 2 and other is 4. They lie at (0,
    // -1, 0) and (1, 0, 0), hence sqrt(2).
    EXPECT_EQ(body.springs.back()->particleIndices, (std::vector<int>{2, 4}));
    EXPECT_FLOAT_EQ(body.springs.back()->restValue, std::sqrt(2.0f));

    skeleton.addMuscle("thigh", "other", Vec3f(0.5f, 0, 0));
    const Bone* thigh = skeleton.findBone("thigh");
    // Slots 0 and 1 hold the particles from setPosition; slot 2 is the one for the muscle.
    const int m = thigh->state.particle(2);
    EXPECT_EQ(m, static_cast<int>(bodyParticles));
    // The offset counts from the thigh's anchor: (0, -1, 0) + (0.5, 0, 0).
    EXPECT_EQ(body.particle(m)->position, Vec3f(0.5f, -1, 0));
    ASSERT_EQ(body.springs.size(), bodySprings + 4);
    // The scaffold took index bodySprings, so the muscle's three springs start one later: to its
    // own bone, to the other bone, and to the parent hips.
    EXPECT_EQ(body.springs[bodySprings + 1]->particleIndices, (std::vector<int>{m, 2}));
    EXPECT_EQ(body.springs[bodySprings + 2]->particleIndices, (std::vector<int>{m, 4}));
    EXPECT_EQ(body.springs[bodySprings + 3]->particleIndices, (std::vector<int>{m, 0}));

    skeleton.addPrismaticMuscle("thigh", "other", Vec3f(0, 0, 1));
    const int pm = thigh->state.particle(3);
    EXPECT_EQ(pm, m + 1);
    ASSERT_EQ(body.springs.size(), bodySprings + 8);
    // Four springs follow: a plain one to the thigh, two prismatic ones of twice its stiffness to
    // other and hips, and one to the muscle particle m.
    const Spring& toBase = *body.springs[bodySprings + 4];
    EXPECT_EQ(toBase.particleIndices, (std::vector<int>{pm, 2}));
    EXPECT_EQ(toBase.stiffness, 1.5f);
    for (int k : {5, 6}) {
        const auto* s = dynamic_cast<const PrismaticalDistanceSpring*>(body.springs[bodySprings + k].get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->stiffness, 3.0f);
        EXPECT_EQ(s->damping, 0.5f);
        EXPECT_EQ(s->limit, s->restValue);
        EXPECT_EQ(s->particleIndices[0], pm);
    }
    EXPECT_EQ(body.springs[bodySprings + 5]->particleIndices[1], 4); // other
    EXPECT_EQ(body.springs[bodySprings + 6]->particleIndices[1], 0); // hips
    // The particle is at (0, -1, 0) + (0, 0, 1) and the hips are at the origin, so the distance is
    // sqrt(2). The loop above has already proved the type, so a static_cast is enough.
    EXPECT_FLOAT_EQ(static_cast<const PrismaticalDistanceSpring*>(body.springs[bodySprings + 6].get())->limit,
                    std::sqrt(2.0f));
    EXPECT_EQ(body.springs[bodySprings + 7]->particleIndices, (std::vector<int>{pm, m}));

    // Unknown names do nothing.
    const size_t before = body.springs.size();
    skeleton.addScaffold("thigh", "tail");
    skeleton.addMuscle("tail", "thigh", Vec3f());
    skeleton.addPrismaticMuscle("thigh", "tail", Vec3f());
    EXPECT_EQ(body.springs.size(), before);
    // The two extra particles are those of the muscle and the prismatic muscle; the calls with
    // unknown names added none.
    EXPECT_EQ(body.particles.size(), bodyParticles + 2);
}

TEST(SkeletonTest, MusclesOnARootSkipTheParentSpringAndPrismaticWithoutMuscleSkipsIt)
{
    MassSpring body;
    Skeleton skeleton(&body);
    skeleton.addBone("a", -1);
    skeleton.bone(0)->setPosition(Vec3f(0, 0, 0));
    skeleton.addBone("b", -1);
    skeleton.bone(1)->setPosition(Vec3f(2, 0, 0));
    skeleton.addPrismaticMuscle("a", "b", Vec3f(0, 1, 0));
    // (m, a) and the prismatic (m, b): no parent, no muscle particle.
    EXPECT_EQ(body.springs.size(), 2u);
    // Slots are fixed by kind: a prismatic muscle does not move up into the empty muscle slot.
    EXPECT_EQ(skeleton.bone(0)->state.particle(2), -1);
    skeleton.addMuscle("a", "b", Vec3f(0, -1, 0));
    // Two springs more: the muscle gets none to a parent, and the count leaves no room for one
    // back to the prismatic particle added before it.
    EXPECT_EQ(body.springs.size(), 4u);
}

TEST(SkeletonTest, OrientationTurnsWithTheParticles)
{
    Chain chain;
    Skeleton& skeleton = chain.skeleton;
    MassSpring& body = chain.body;

    skeleton.updateOrientations();
    for (const char* name : {"root", "a", "b", "c"})
        expectQuaternion(skeleton.orientation(name), 0, 0, 0, 1);

    // Swing a about y by 30 degrees inside the plane of its rest directions.
    const float angle = static_cast<float>(M_PI / 6.0);
    const Bone* a = skeleton.findBone("a");
    // A positive turn about y takes +x towards -z, hence the minus sign. The quaternion holds half
    // the angle: 15 degrees gives y = 0.259 and w = 0.966.
    body.particle(a->state.particle(0))->position = Vec3f(std::cos(angle), 0, -std::sin(angle));
    skeleton.updateOrientations();
    expectQuaternion(skeleton.orientation("a"), 0, std::sin(angle / 2), 0, std::cos(angle / 2));
    // A quarter turn of a about z leaves that plane.
    body.particle(a->state.particle(0))->position = Vec3f(0, 1, 0);
    // state.orientation is a stored value, and orientation(name) returns the same one; the
    // particle moved just above counts once updateOrientations runs again.
    const Quaternion q = skeleton.findBone("a")->state.orientation;
    EXPECT_EQ(q, skeleton.orientation("a"));
    skeleton.updateOrientations();
    const float half = std::sqrt(0.5f);
    expectQuaternion(skeleton.orientation("a"), 0, 0, half, half);
    const Vec3f turned = skeleton.orientation("a").rotate(Vec3f(1, 0, 0));
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.y, 1.0f, 1e-6f);
    // A root keeps the identity, and an unknown name reads as the identity.
    expectQuaternion(skeleton.orientation("root"), 0, 0, 0, 1);
    expectQuaternion(skeleton.orientation("nobody"), 0, 0, 0, 1);
}

TEST(SkeletonTest, OrientationIsTakenInTheGrandparentFrame)
{
    Chain chain;
    // Turn the whole chain a quarter turn about z around the root.
    for (const auto& p : chain.body.particles)
        p->reset(turnedAboutZ(p->position));
    // The root's particles lie on the z axis, at the origin and at (0, 0, -1), so the turn leaves
    // them in place, while the anchors of a, b and c go to (0, 1, 0), (0, 2, 0) and (0, 3, 0).
    chain.skeleton.updateOrientations();
    const float half = std::sqrt(0.5f);
    expectQuaternion(chain.skeleton.orientation("a"), 0, 0, half, half);
    // b's grandparent is the root, which has not turned.
    expectQuaternion(chain.skeleton.orientation("b"), 0, 0, half, half);
    // c's grandparent a has: in a's frame c lies as at rest.
    expectQuaternion(chain.skeleton.orientation("c"), 0, 0, 0, 1);
}

TEST(SkeletonTest, BonesWithoutParticlesLeaveOrientationAndSpringsAlone)
{
    MassSpring body;
    Skeleton skeleton(&body);
    skeleton.addBone("root", -1);
    skeleton.addBone("child", 0);
    skeleton.bone(1)->setPosition(Vec3f(1, 0, 0));
    // The parent had no particles to brace against.
    EXPECT_TRUE(body.springs.empty());
    // The anchor of a parent without particles reads as the zero vector, so the child's offset
    // becomes its position unchanged.
    EXPECT_EQ(skeleton.bone(1)->anchor(), Vec3f(1, 0, 0));
    skeleton.addScaffold("root", "child");
    EXPECT_TRUE(body.springs.empty());
    skeleton.updateOrientations();
    expectQuaternion(skeleton.orientation("child"), 0, 0, 0, 1);
}

TEST(SkeletonTest, SkeletonBodyStaysAtRestUntilDisturbed)
{
    Chain chain;
    std::vector<Vec3f> start;
    for (const auto& p : chain.body.particles)
        start.push_back(p->position);
    // The comparison afterwards is exact, so at rest neither the springs nor the body itself may
    // add any force, however small.
    chain.body.step(10);
    for (size_t i = 0; i < start.size(); ++i)
        EXPECT_EQ(chain.body.particles[i]->position, start[i]) << i;
}

TEST(SkeletonTest, OrientationAtRestIsTheIdentityForIrregularOffsets)
{
    // Offsets whose rest directions round into cosines just past 1.
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        MassSpring body;
        Skeleton skeleton(&body);
        skeleton.addBone("root", -1);
        skeleton.bone(0)->setPosition(Vec3f(0.1f * (k % 7), -0.3f * (k % 5), 0.37f * (k % 11)));
        for (int i = 1; i < 5; ++i) {
            skeleton.addBone("bone", i - 1);
            // Grows from 0.137 (k = 0, i = 1) to 10.96 (k = 19, i = 4), which spreads the offsets
            // over many directions and lengths.
            const float s = 0.137f * (k + 1) * i;
            skeleton.bone(i)->setPosition(
                Vec3f(std::sin(s) * 1.7f, std::cos(s * 1.3f) * 0.9f, std::sin(s * 0.7f) * 2.1f));
        }
        skeleton.updateOrientations();
        for (const auto& bone : skeleton.bones) {
            const Quaternion& q = bone->state.orientation;
            // EXPECT_NEAR fails on NaN, so this also catches a cosine past 1 that went into an
            // acos or a square root.
            EXPECT_NEAR(q.w, 1.0f, 1e-4f) << bone->index;
            // A squared length of 1e-4 means a half angle whose sine is 0.01, so a turn of up to
            // about 1.1 degrees still passes.
            EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z, 0.0f, 1e-4f) << bone->index;
        }
    }
}
