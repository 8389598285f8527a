/*
 * Checks the mass-spring simulation against numbers worked out by hand. The first tests take a
 * single particle through its integration; the next build bodies of two or three particles, join
 * them with one kind of spring, call step and read back positions, rest values and forces. The
 * last ones use the ready-made net and stick figure, which go through build, step and reset. Most
 * expected moves come from the same chain: the spring force, divided by the mass, times 0.25 for
 * the time step, times 0.8 for what damping leaves.
 */
#include "animation/MassSpring.h"
#include "animation/Spring.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Kavren::MassSpring;

namespace {

// The literals 0.75 and 0.15 in the tests below have this value worked in (0.5 * 1.5 = 0.75, and
// 0.75 * 0.25 * 0.8 = 0.15), so they must change with it. The net's own springs are also compared
// with this constant and the next.
constexpr float stiffness = 1.5f;
constexpr float damping = 0.5f;

// A null particle ends this helper but not the calling test. The comparison allows a few units in
// the last place, which near an expected 0 is almost exact equality.
void expectAt(const Particle* p, const Vec3f& expected)
{
    ASSERT_NE(p, nullptr);
    EXPECT_FLOAT_EQ(p->position.x, expected.x);
    EXPECT_FLOAT_EQ(p->position.y, expected.y);
    EXPECT_FLOAT_EQ(p->position.z, expected.z);
}

bool isFinite(const Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

TEST(ParticleTest, AddedParticlesStartAsDescribed)
{
    MassSpring body;
    // addParticle returns the index of the new particle, counted from 0; the spring calls take
    // these indices.
    EXPECT_EQ(body.addParticle(), 0);
    EXPECT_EQ(body.addParticle(Vec3f(1, 2, 3), 2.0f, false), 1);
    const Particle* bare = body.particle(0);
    EXPECT_EQ(bare->mass, 0.0f);
    EXPECT_EQ(bare->position, Vec3f());
    // Equal current and previous positions mean that a particle starts without velocity, since
    // velocity is kept as the difference of the two.
    EXPECT_EQ(bare->previousPosition, Vec3f());
    EXPECT_TRUE(bare->movable);
    const Particle* placed = body.particle(1);
    EXPECT_EQ(placed->mass, 2.0f);
    EXPECT_EQ(placed->position, Vec3f(1, 2, 3));
    EXPECT_EQ(placed->previousPosition, Vec3f(1, 2, 3));
    EXPECT_EQ(placed->acceleration, Vec3f());
    EXPECT_FALSE(placed->movable);
    // An index on either side of the valid range 0 to 1 gives null.
    EXPECT_EQ(body.particle(-1), nullptr);
    EXPECT_EQ(body.particle(2), nullptr);
}

TEST(ParticleTest, ForcesAreDividedByMassAndIntegrationCarriesDampedVelocity)
{
    Particle p;
    p.mass = 2.0f;
    p.reset(Vec3f(1, 0, 0));
    // Set after reset, so that the particle enters the step with a velocity of (1, 0, 0).
    p.previousPosition = Vec3f(0, 0, 0);
    p.addForce(Vec3f(0, 4, 0));
    // The force is divided by the mass when it is added: 4 / 2 = 2.
    EXPECT_EQ(p.acceleration, Vec3f(0, 2, 0));

    p.integrate(0.25f, 0.2f);
    // d = ((1, 0, 0) + (0, 2, 0) * 0.25) * 0.8
    EXPECT_FLOAT_EQ(p.position.x, 1.8f);
    // The time step multiplies the acceleration once, not squared: 2 * 0.25 * 0.8 = 0.4. The
    // velocity is already a distance per step and is not multiplied by it.
    EXPECT_FLOAT_EQ(p.position.y, 0.4f);
    EXPECT_EQ(p.previousPosition, Vec3f(1, 0, 0));
    // The acceleration is cleared after use; otherwise the force would act again in the next step.
    EXPECT_EQ(p.acceleration, Vec3f());
}

TEST(DistanceSpringTest, OneStepMovesBothEndsOfAStretchedOrCompressedSpringEqually)
{
    struct Case {
        float length;
        float move; // of the first end along +x (towards the second)
    };
    // |move| = 0.5 * 1.5 * |length - 1| * 0.25 * 0.8
    const Case cases[] = {{2.0f, 0.15f}, {0.5f, -0.075f}, {1.0f, 0.0f}};
    // With length 2 the ends move to 0.15 and 1.85. With length 0.5 the spring pushes, so the
    // first end goes to -0.075 and the second to 0.575. At the rest length nothing moves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        MassSpring body;
        body.addParticle(Vec3f(0, 0, 0), 1.0f, true);
        body.addParticle(Vec3f(c.length, 0, 0), 1.0f, true);
        EXPECT_EQ(body.addDistanceSpring(0, 1, 1.0f, stiffness, damping), 0);

        EXPECT_EQ(body.step(1), 1);

        expectAt(body.particle(0), Vec3f(c.move, 0, 0));
        expectAt(body.particle(1), Vec3f(c.length - c.move, 0, 0));
        const Spring& spring = *body.springs[0];
        // lastForce is negative for a stretched spring and positive for a compressed one. The
        // forces on the two ends are opposite: at length 2 the first gets +0.75, towards the
        // second, which gets -0.75.
        EXPECT_FLOAT_EQ(spring.lastForce, -0.75f * (c.length - 1.0f));
        EXPECT_FLOAT_EQ(spring.forces[0].x, 0.75f * (c.length - 1.0f));
        EXPECT_FLOAT_EQ(spring.forces[1].x, -0.75f * (c.length - 1.0f));
    }
}

TEST(DistanceSpringTest, NegativeRestLengthTakesTheCurrentDistance)
{
    MassSpring body;
    body.addParticle(Vec3f(0, 0, 0), 1.0f, true);
    body.addParticle(Vec3f(3, 4, 0), 1.0f, true);
    body.addDistanceSpring(0, 1, -1.0f, stiffness, damping);
    // A negative rest length asks for the distance at the time of adding, here sqrt(9 + 16) = 5.
    // The spring then exerts no force, so the particle is still in place after three steps.
    EXPECT_EQ(body.springs[0]->restValue, 5.0f);
    EXPECT_EQ(body.springs[0]->particleIndices, (std::vector<int>{0, 1}));
    EXPECT_TRUE(body.springs[0]->enabled);
    body.step(3);
    expectAt(body.particle(1), Vec3f(3, 4, 0));
}

TEST(DistanceSpringTest, ImmovableParticleStaysWhileTheOtherEndIsPulled)
{
    MassSpring body;
    body.addParticle(Vec3f(0, 0, 0), 1.0f, false);
    body.addParticle(Vec3f(2, 0, 0), 1.0f, true);
    body.addDistanceSpring(0, 1, 1.0f, stiffness, damping);
    body.step(5);
    EXPECT_EQ(body.particle(0)->position, Vec3f(0, 0, 0));
    // The previous position must stay as well, or the fixed particle would appear to have a
    // velocity.
    EXPECT_EQ(body.particle(0)->previousPosition, Vec3f(0, 0, 0));
    EXPECT_LT(body.particle(1)->position.x, 2.0f);
    // The first step alone moves the free end by 0.15.
    MassSpring once;
    // A second body is needed because the five steps above give a bound, not an exact value. The
    // free end moves as far as it would with both ends free: 2 - 0.15 = 1.85.
    once.addParticle(Vec3f(0, 0, 0), 1.0f, false);
    once.addParticle(Vec3f(2, 0, 0), 1.0f, true);
    once.addDistanceSpring(0, 1, 1.0f, stiffness, damping);
    once.step(1);
    expectAt(once.particle(1), Vec3f(1.85f, 0, 0));
}

TEST(DistanceSpringTest, MasslessParticleIgnoresForcesButKeepsItsVelocity)
{
    MassSpring body;
    const int massless = body.addParticle(Vec3f(0, 0, 0), 0.0f, true);
    // Gives the massless particle a velocity of 0.5 along x, across the direction of the spring,
    // so that any effect of the spring would show in y.
    body.particle(massless)->previousPosition = Vec3f(-0.5f, 0, 0);
    body.addParticle(Vec3f(0, 3, 0), 1.0f, true);
    body.addDistanceSpring(0, 1, 1.0f, stiffness, damping);

    body.step(1);
    // Dividing by the zero mass would give an infinite acceleration; the force has to be dropped
    // instead.
    EXPECT_EQ(body.particle(0)->acceleration, Vec3f());
    // Only the damped velocity is left: 0.5 * 0.8 = 0.4, and in the second step 0.4 * 0.8 = 0.32,
    // which makes 0.72.
    expectAt(body.particle(0), Vec3f(0.4f, 0, 0));
    body.step(1);
    expectAt(body.particle(0), Vec3f(0.72f, 0, 0));
    // The massive end still feels the spring.
    EXPECT_LT(body.particle(1)->position.y, 3.0f);
}

TEST(DistanceSpringTest, DisabledSpringOrMissingParticleExertsNothing)
{
    MassSpring body;
    body.addParticle(Vec3f(0, 0, 0), 1.0f, true);
    body.addParticle(Vec3f(2, 0, 0), 1.0f, true);
    body.addDistanceSpring(0, 1, 1.0f, stiffness, damping);
    // The spring is stretched by 1 and would move both ends if it still acted.
    body.springs[0]->enabled = false;
    // An index outside the body: the spring has nothing to act on.
    body.addDistanceSpring(0, 7, -1.0f, stiffness, damping);
    // The negative rest length asks for a measurement, but particle 7 does not exist, so the value
    // falls back to 0.
    EXPECT_EQ(body.springs[1]->restValue, 0.0f);
    body.step(2);
    EXPECT_EQ(body.particle(0)->position, Vec3f(0, 0, 0));
    EXPECT_EQ(body.particle(1)->position, Vec3f(2, 0, 0));
}

TEST(PrismaticalSpringTest, ExertsNothingInsideItsBandAndPullsOutsideIt)
{
    struct Case {
        float length;
        bool slack;
    };
    // Band for limit 2: 0.2 < length < 2.
    const Case cases[] = {{1.0f, true}, {1.99f, true}, {0.21f, true}, {0.15f, false}, {2.5f, false}, {2.0f, false}};
    // Both ends of the band are exclusive: at length 2.0 the spring already pulls and the first
    // end moves by 0.3 * 1 = 0.3. At 2.5 it moves by 0.45, and at 0.15 by -0.255, away from the
    // other end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        MassSpring body;
        body.addParticle(Vec3f(0, 0, 0), 1.0f, true);
        body.addParticle(Vec3f(0, c.length, 0), 1.0f, true);
        EXPECT_EQ(body.addPrismaticalSpring(0, 1, 2.0f, 1.0f, 3.0f, damping), 0);
        auto* spring = dynamic_cast<PrismaticalDistanceSpring*>(body.springs[0].get());
        ASSERT_NE(spring, nullptr);
        // Asked before the step, which changes the length in the cases that are not slack.
        EXPECT_EQ(spring->isSlack(c.length), c.slack);

        body.step(1);
        if (c.slack) {
            // Compared exactly, since a slack spring must add no force at all, not merely a small
            // one.
            EXPECT_EQ(body.particle(0)->position, Vec3f(0, 0, 0));
            EXPECT_EQ(body.particle(1)->position, Vec3f(0, c.length, 0));
            EXPECT_EQ(spring->lastForce, 0.0f);
            EXPECT_EQ(spring->forces[0], Vec3f());
        } else {
            // Towards the rest length 1: 0.5 * 3 * (length - 1) * 0.25 * 0.8.
            expectAt(body.particle(0), Vec3f(0, 0.3f * (c.length - 1.0f), 0));
        }
    }
}

TEST(PrismaticalSpringTest, NegativeLimitMeasuresLimitAndRestLength)
{
    MassSpring body;
    body.addParticle(Vec3f(0, 0, 0), 1.0f, true);
    body.addParticle(Vec3f(0, 0, 4), 1.0f, true);
    body.addPrismaticalSpring(0, 1, -1.0f, 1.0f, 3.0f, damping);
    const auto* spring = static_cast<PrismaticalDistanceSpring*>(body.springs[0].get());
    EXPECT_EQ(spring->limit, 4.0f);
    // A negative limit replaces the rest length too: 1 was passed, but the measured 4 is stored
    // for both.
    EXPECT_EQ(spring->restValue, 4.0f);

    body.addPrismaticalSpring(0, 1, 6.0f, -1.0f, 3.0f, damping);
    const auto* kept = static_cast<PrismaticalDistanceSpring*>(body.springs[1].get());
    EXPECT_EQ(kept->limit, 6.0f);
    // A negative rest length alone is measured without touching the limit of 6.
    EXPECT_EQ(kept->restValue, 4.0f);
}

TEST(AngularSpringTest, PullsBothEndsTowardsTheRestAngleAndLeavesThePivot)
{
    MassSpring body;
    body.addParticle(Vec3f(1, 0, 0), 1.0f, true);
    body.addParticle(Vec3f(0, 0, 0), 1.0f, true);
    body.addParticle(Vec3f(0, 1, 0), 1.0f, true);
    const float quarter = static_cast<float>(M_PI / 4.0);
    // The middle index is the pivot, the outer two are the ends of the arms. The body takes over
    // the spring through the unique_ptr.
    body.addSpring(std::make_unique<AngularSpring>(&body, 0, 1, 2, quarter, 2.0f, damping));
    const Spring& spring = *body.springs[0];
    EXPECT_EQ(spring.particleIndices, (std::vector<int>{0, 1, 2}));

    body.step(1);
    // The right angle is a quarter turn too wide: 0.5 * -2 * (pi/2 - pi/4).
    const float force = -quarter;
    // Negative means too wide an angle, matching the sign of a stretched distance spring.
    EXPECT_FLOAT_EQ(spring.lastForce, force);
    // Each force stands at right angles to its arm and points towards the other one: the end on
    // the x axis gets +pi/4 in y, the end on the y axis +pi/4 in x. One step moves each by about
    // 0.785 * 0.2 = 0.157.
    EXPECT_FLOAT_EQ(spring.forces[0].y, -force);
    EXPECT_FLOAT_EQ(spring.forces[0].x, 0.0f);
    EXPECT_FLOAT_EQ(spring.forces[2].x, -force);
    EXPECT_EQ(spring.forces[1], Vec3f());
    EXPECT_EQ(body.particle(1)->position, Vec3f(0, 0, 0));
    expectAt(body.particle(0), Vec3f(1, -force * 0.25f * 0.8f, 0));
    expectAt(body.particle(2), Vec3f(-force * 0.25f * 0.8f, 1, 0));
}

TEST(AngularSpringTest, StraightOrCollapsedArmsLeaveNoNaN)
{
    // Straight arms span no plane to turn in, and rounding can push a computed cosine just past
    // -1, where acos gives NaN. An arm of length 0 has no direction, and normalising it would
    // divide by zero.
    const Vec3f layouts[][3] = {
        {Vec3f(1.1f, 0.7f, 0.3f), Vec3f(0, 0, 0), Vec3f(-2.2f, -1.4f, -0.6f)}, // straight
        {Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 1, 0)},                      // arm of length 0
    };
    for (const auto& layout : layouts) {
        MassSpring body;
        for (const Vec3f& p : layout)
            body.addParticle(p, 1.0f, true);
        body.addSpring(std::make_unique<AngularSpring>(&body, 0, 1, 2, 1.0f, 1.5f, damping));
        body.step(3);
        for (const auto& p : body.particles)
            EXPECT_TRUE(isFinite(p->position));
    }
}

TEST(ParticlesNetTest, BuildsSixteenParticlesAndTwentyFourUnitSprings)
{
    ParticlesNetMassSpring net;
    net.build();
    ASSERT_EQ(net.particles.size(), 16u);
    ASSERT_EQ(net.springs.size(), 24u);
    // The grid is 4 by 4 and numbered row by row, so index i lies at (i % 4, i / 4): 6 is at (2,
    // 1).
    EXPECT_EQ(net.particle(0)->position, Vec3f(0, 0, 0));
    EXPECT_EQ(net.particle(6)->position, Vec3f(2, 1, 0));
    EXPECT_EQ(net.particle(15)->position, Vec3f(3, 3, 0));
    EXPECT_EQ(net.particle(15)->mass, 1.0f);
    // Horizontal pairs row by row, then vertical pairs column by column.
    EXPECT_EQ(net.springs[0]->particleIndices, (std::vector<int>{0, 1}));
    // Each of the 4 rows has 3 horizontal springs, so row 1 starts at spring 3. The vertical ones
    // begin at 4 * 3 = 12, with 3 for each column, so column 1 starts at 15.
    EXPECT_EQ(net.springs[3]->particleIndices, (std::vector<int>{4, 5}));
    EXPECT_EQ(net.springs[11]->particleIndices, (std::vector<int>{14, 15}));
    EXPECT_EQ(net.springs[12]->particleIndices, (std::vector<int>{0, 4}));
    EXPECT_EQ(net.springs[14]->particleIndices, (std::vector<int>{8, 12}));
    EXPECT_EQ(net.springs[15]->particleIndices, (std::vector<int>{1, 5}));
    EXPECT_EQ(net.springs[23]->particleIndices, (std::vector<int>{11, 15}));
    for (const auto& s : net.springs) {
        EXPECT_EQ(s->restValue, 1.0f);
        EXPECT_EQ(s->stiffness, stiffness);
        EXPECT_EQ(s->damping, damping);
    }
    // Building again must replace the particles, not append another 16.
    net.build();
    EXPECT_EQ(net.particles.size(), 16u);
}

TEST(ParticlesNetTest, UndisturbedNetStaysAtRestAndResetUndoesADisturbance)
{
    ParticlesNetMassSpring net;
    net.build();
    net.step(20);
    // Exact equality is possible because each spring starts at its rest length of 1 and so gives a
    // force of exactly 0.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(net.particle(i)->position, Vec3f(i % 4, i / 4, 0)) << i;

    // previousPosition is left alone, so the displacement also counts as velocity in the next
    // step.
    net.particle(5)->position = Vec3f(1.5f, 1.2f, 0.7f);
    net.step(2);
    // Particle 6 is the right-hand neighbour of 5 and was not touched itself; its movement shows
    // that the disturbance travels through the springs.
    EXPECT_NE(net.particle(6)->position, Vec3f(2, 1, 0));
    net.reset();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(net.particle(i)->position, Vec3f(i % 4, i / 4, 0)) << i;
        // Without resetting the previous position too, the net would start moving again at the
        // next step.
        EXPECT_EQ(net.particle(i)->previousPosition, Vec3f(i % 4, i / 4, 0)) << i;
    }
}

TEST(SimpleBodyTest, StickFigureIsBuiltInItsRestPoseAndStaysThere)
{
    SimpleBodyMassSpring figure;
    figure.build();
    ASSERT_EQ(figure.particles.size(), 13u);
    ASSERT_EQ(figure.springs.size(), 22u);
    EXPECT_EQ(figure.particle(0)->position, Vec3f(0, 1.8f, 0));
    EXPECT_EQ(figure.particle(12)->position, Vec3f(0, -2, 0));
    EXPECT_EQ(figure.springs[8]->particleIndices, (std::vector<int>{3, 12}));
    EXPECT_EQ(figure.springs[21]->particleIndices, (std::vector<int>{7, 9}));
    EXPECT_FLOAT_EQ(figure.springs[6]->restValue, std::sqrt(2.0f));   // (0, 1) to (-1, 0)
    EXPECT_FLOAT_EQ(figure.springs[20]->restValue, std::sqrt(1.04f)); // (2, -0.2) to (3, 0)

    figure.step(20);
    // The pose holds exactly only if each rest length equals the distance between its particles in
    // the rest pose; a rounded constant would make the figure creep.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(figure.particle(i)->position, SimpleBodyMassSpring::restPose()[i]) << i;

    figure.particle(11)->position = Vec3f(3.5f, 1, 0);
    figure.step(3);
    // Particle 7 was not displaced, so any movement must have reached it through springs.
    EXPECT_NE(figure.particle(7)->position, SimpleBodyMassSpring::restPose()[7]);
    figure.reset();
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(figure.particle(i)->previousPosition, SimpleBodyMassSpring::restPose()[i]) << i;
}

TEST(SimpleBodyTest, DisturbedBodiesSettleBackTowardsTheirRestShape)
{
    SimpleBodyMassSpring figure;
    figure.build();
    figure.particle(0)->position = Vec3f(0.2f, 2.2f, 0.3f);
    figure.step(400);
    // Lengths are compared rather than positions, because the figure may come to rest shifted or
    // turned: nothing ties it to its original place.
    for (const auto& s : figure.springs) {
        const float length =
            (figure.particle(s->particleIndices[0])->position - figure.particle(s->particleIndices[1])->position)
                .length();
        EXPECT_NEAR(length, s->restValue, 1e-3f);
    }
}
