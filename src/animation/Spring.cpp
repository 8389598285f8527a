/*
 * Turns the particles' current positions into spring forces and adds them to the particles, which
 * gather them as acceleration until they are integrated. A spring keeps indices rather than
 * pointers and looks its particles up through the owner on every use. Lengths can be measured at
 * construction, so the particles must be in place before a spring joins them.
 */
#include "animation/Spring.h"

#include "animation/MassSpring.h"

#include <algorithm>
#include <cmath>

namespace Kavren {
namespace MassSpring {

Spring::Spring(MassSpring* owner, std::vector<int> indices, float restValue, float stiffness, float damping)
    : particleIndices(std::move(indices))
    , forces(particleIndices.size())
    , stiffness(stiffness)
    , damping(damping)
    , restValue(restValue)
    , owner(owner)
{
}

// positionOf and push dereference the lookup unchecked, so this has to succeed before either is
// called.
bool Spring::hasParticles() const
{
    if (!owner)
        return false;
    for (int index : particleIndices)
        if (!owner->particle(index))
            return false;
    return true;
}

Vec3f Spring::positionOf(int slot) const { return owner->particle(particleIndices[slot])->position; }

void Spring::push(int slot, const Vec3f& force) { owner->particle(particleIndices[slot])->addForce(force); }

DistanceSpring::DistanceSpring(MassSpring* owner, int i, int j, float rest, float stiffness, float damping)
    : Spring(owner, {i, j}, rest, stiffness, damping)
{
    // A rest of -1 between particles 2 apart becomes 2; with a particle missing it becomes 0.
    if (restValue < 0.0f)
        restValue = currentLength();
}

float DistanceSpring::currentLength() const
{
    if (!hasParticles())
        return 0.0f;
    return (positionOf(0) - positionOf(1)).length();
}

bool DistanceSpring::isSlack(float) const { return false; }

void DistanceSpring::apply()
{
    if (!enabled || !hasParticles())
        return;
    const Vec3f v = positionOf(0) - positionOf(1);
    const float length = v.length();
    const float extension = length - restValue;
    if (isSlack(length))
        return;
    // Damping is a constant factor, independent of velocity. Stiffness 1.5, damping 0.5, length 3
    // and rest 2 give 0.5 * -1.5 = -0.75; n points from particle 1 to particle 0, so the minus
    // sign pulls both together.
    lastForce = (1.0f - damping) * (-stiffness * extension);
    const Vec3f n = normalized(v);
    forces[0] = n * lastForce;
    forces[1] = -n * lastForce;
    push(0, forces[0]);
    push(1, forces[1]);
}

PrismaticalDistanceSpring::PrismaticalDistanceSpring(MassSpring* owner, int i, int j, float limit, float rest,
                                                     float stiffness, float damping)
    : DistanceSpring(owner, i, j, rest, stiffness, damping)
    , limit(limit)
{
    // The parameter hides the member, hence this->. A rest length passed along with a negative
    // limit is overwritten.
    if (this->limit < 0.0f) {
        this->limit = currentLength();
        restValue = this->limit;
    }
}

bool PrismaticalDistanceSpring::isSlack(float length) const
{
    // For limit 2 the spring is slack between 0.2 and 2, both ends excluded.
    const float l = std::fabs(length);
    return 0.1f * limit < l && l < limit;
}

AngularSpring::AngularSpring(MassSpring* owner, int end0, int pivot, int end1, float restAngle, float stiffness,
                             float damping)
    : Spring(owner, {end0, pivot, end1}, restAngle, stiffness, damping)
{
}

void AngularSpring::apply()
{
    if (!enabled || !hasParticles())
        return;
    const Vec3f b = positionOf(1);
    const Vec3f f = positionOf(0) - b;
    const Vec3f g = positionOf(2) - b;
    // An arm of length zero has no angle to keep.
    const float lengths = g.length() * f.length();
    if (lengths == 0.0f)
        return;
    // Rounding can push the cosine of a straight angle just past -1 or 1,
    // and acos would poison the body with NaN.
    const float cosine = std::clamp(dot(f, g) / lengths, -1.0f, 1.0f);
    const float angle = std::acos(cosine);
    lastForce = (1.0f - damping) * (-stiffness * (angle - restValue));
    // The double cross product leaves the part of g perpendicular to f: for f = (1, 0, 0) and g =
    // (0, 1, 0), d is (0, 1, 0). An angle above rest makes lastForce negative, so each end is
    // pushed towards the other arm.
    const Vec3f d = normalized(-cross(f, cross(f, g)));
    const Vec3f h = normalized(-cross(g, cross(g, f)));
    forces[0] = -d * lastForce;
    forces[1] = Vec3f();
    forces[2] = -h * lastForce;
    push(0, forces[0]);
    push(2, forces[2]);
}

} // namespace MassSpring
} // namespace Kavren
