/*
 * Simulates point masses joined by springs and builds two ready-made bodies, a square net and a
 * stick figure. Particles and springs live in two vectors and are addressed by index, so the order
 * of insertion matters. In each step the springs are applied first, then each particle turns its
 * gathered acceleration into movement. Velocity is not stored: it is the gap between the current
 * and previous position, so placing a particle at rest means setting both.
 */
#include "animation/MassSpring.h"

#include "animation/Spring.h"

namespace Kavren {
namespace MassSpring {

namespace {
// With these values a resting particle under unit acceleration moves 0.25 * (1 - 0.2) = 0.2 in one
// step, and later steps keep 80% of the previous displacement.
constexpr float stepTime = 0.25f;
constexpr float stepDamping = 0.2f;
constexpr float bodyStiffness = 1.5f;
constexpr float bodyDamping = 0.5f;
} // namespace

void Particle::addForce(const Vec3f& force)
{
    if (mass != 0.0f)
        acceleration += force / mass;
}

void Particle::integrate(float dt, float damping)
{
    if (!movable)
        return;
    // The acceleration enters once multiplied by dt, not by dt squared: the
    // step constants are tuned to that.
    const Vec3f d = ((position - previousPosition) + acceleration * dt) * (1.0f - damping);
    previousPosition = position;
    position = position + d;
    acceleration = Vec3f();
}

void Particle::reset(const Vec3f& p)
{
    position = p;
    previousPosition = p;
}

MassSpring::MassSpring() = default;
MassSpring::~MassSpring() = default;

int MassSpring::addParticle()
{
    // The default mass is 0, so this particle ignores forces until the caller sets a mass.
    particles.push_back(std::make_unique<Particle>());
    return static_cast<int>(particles.size()) - 1;
}

int MassSpring::addParticle(const Vec3f& position, float mass, bool movable)
{
    auto p = std::make_unique<Particle>();
    p->mass = mass;
    p->position = position;
    p->previousPosition = position;
    p->movable = movable;
    particles.push_back(std::move(p));
    return static_cast<int>(particles.size()) - 1;
}

int MassSpring::addDistanceSpring(int i, int j, float rest, float stiffness, float damping)
{
    return addSpring(std::make_unique<DistanceSpring>(this, i, j, rest, stiffness, damping));
}

int MassSpring::addPrismaticalSpring(int i, int j, float limit, float rest, float stiffness, float damping)
{
    return addSpring(std::make_unique<PrismaticalDistanceSpring>(this, i, j, limit, rest, stiffness, damping));
}

int MassSpring::addSpring(std::unique_ptr<Spring> spring)
{
    springs.push_back(std::move(spring));
    return static_cast<int>(springs.size()) - 1;
}

Particle* MassSpring::particle(int index) const
{
    if (index < 0 || index >= static_cast<int>(particles.size()))
        return nullptr;
    return particles[index].get();
}

int MassSpring::step(int count)
{
    for (int n = 0; n < count; ++n) {
        // All springs go before any particle moves, because integrate clears the acceleration they
        // add up.
        for (const auto& spring : springs)
            spring->apply();
        for (const auto& p : particles)
            p->integrate(stepTime, stepDamping);
    }
    return count;
}

void MassSpring::clear()
{
    // Indices handed out earlier become stale; numbering restarts at 0.
    springs.clear();
    particles.clear();
}

namespace {
// Row by row, four to a row: index 6 gives (2, 1, 0).
Vec3f gridPoint(int index) { return Vec3f(static_cast<float>(index % 4), static_cast<float>(index / 4), 0.0f); }
} // namespace

void ParticlesNetMassSpring::build()
{
    // Building twice must not stack a second net onto the first.
    clear();
    for (int i = 0; i < 16; ++i)
        addParticle(gridPoint(i), 1.0f, true);
    // Twelve springs along the rows, then twelve along the columns; rest length 1 matches the grid
    // spacing, so the net starts unstretched.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            addDistanceSpring(4 * y + x, 4 * y + x + 1, 1.0f, bodyStiffness, bodyDamping);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y)
            addDistanceSpring(4 * y + x, 4 * (y + 1) + x, 1.0f, bodyStiffness, bodyDamping);
}

void ParticlesNetMassSpring::reset()
{
    for (size_t i = 0; i < particles.size(); ++i)
        particles[i]->reset(gridPoint(static_cast<int>(i)));
}

const std::vector<Vec3f>& SimpleBodyMassSpring::restPose()
{
    static const std::vector<Vec3f> pose = {
        Vec3f(0.0f, 1.8f, 0.0f),   Vec3f(-0.3f, 1.4f, 0.0f), Vec3f(0.3f, 1.4f, 0.0f),  Vec3f(0.0f, 1.0f, 0.0f),
        Vec3f(-1.0f, 0.0f, 0.0f),  Vec3f(1.0f, 0.0f, 0.0f),  Vec3f(-2.0f, 0.2f, 0.0f), Vec3f(2.0f, 0.2f, 0.0f),
        Vec3f(-2.0f, -0.2f, 0.0f), Vec3f(2.0f, -0.2f, 0.0f), Vec3f(-3.0f, 0.0f, 0.0f), Vec3f(3.0f, 0.0f, 0.0f),
        Vec3f(0.0f, -2.0f, 0.0f),
    };
    return pose;
}

void SimpleBodyMassSpring::build()
{
    clear();
    for (const Vec3f& p : restPose())
        addParticle(p, 1.0f, true);
    // Pairs of indices into restPose(), so reordering the pose means renumbering these.
    static const int links[22][2] = {
        {0, 1},  {0, 2}, {0, 3}, {1, 2},  {1, 3},  {2, 3}, {3, 4}, {3, 5}, {3, 12}, {4, 5},  {4, 12},
        {5, 12}, {4, 6}, {4, 8}, {6, 10}, {8, 10}, {6, 8}, {5, 7}, {5, 9}, {7, 11}, {9, 11}, {7, 9},
    };
    // Rest lengths come from the pose itself: link {3, 12} spans y = 1 to y = -2, giving 3.
    for (const auto& link : links)
        addDistanceSpring(link[0], link[1], (restPose()[link[0]] - restPose()[link[1]]).length(), bodyStiffness,
                          bodyDamping);
}

void SimpleBodyMassSpring::reset()
{
    const std::vector<Vec3f>& pose = restPose();
    // Particles added after the pose's own keep their place.
    for (size_t i = 0; i < particles.size() && i < pose.size(); ++i)
        particles[i]->reset(pose[i]);
}

} // namespace MassSpring
} // namespace Kavren
