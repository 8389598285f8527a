#include "animation/Skeleton.h"

#include "animation/MassSpring.h"

#include <algorithm>
#include <cmath>

namespace Kavren {
namespace MassSpring {

namespace {
constexpr float boneStiffness = 1.5f;
constexpr float boneDamping = 0.5f;
constexpr float prismaticStiffness = 3.0f;
constexpr float measured = -1.0f; // rest length or limit taken from the current pose

// The rotation turning the plane of (c, d) onto the plane of (a, b), as
// Quaternion::setFromPlanes builds it, except that the cosines are clamped:
// for a bone at or near its rest pose rounding pushes them just past 1, and
// acos would turn the estimate, and every frame taken from it, into NaN.
Quaternion planeRotation(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d)
{
    auto angle = [](float cosine) { return std::acos(std::clamp(cosine, -1.0f, 1.0f)); };
    const Vec3f m = normalized(cross(c, d));
    const Vec3f n = normalized(cross(a, b));
    Quaternion q;
    if (n == m)
        q.setAxisAngle(n, angle(dot(a, c)));
    else
        q.setAxisAngle(normalized(cross(m, n)), angle(dot(n, m)));
    return q;
}

// Springs to a particle a bone does not have are left out.
void connect(MassSpring* body, int i, int j, float stiffness = boneStiffness)
{
    if (body && i >= 0 && j >= 0)
        body->addDistanceSpring(i, j, measured, stiffness, boneDamping);
}
} // namespace

int BoneState::particle(int slot) const
{
    if (slot < 0 || slot >= static_cast<int>(particles.size()))
        return -1;
    return particles[slot];
}

void BoneState::setParticle(int slot, int index)
{
    if (slot >= static_cast<int>(particles.size()))
        particles.resize(slot + 1, -1);
    particles[slot] = index;
}

Bone::Bone(MassSpring* body, Skeleton* skeleton, const std::string& name, int index, int parentIndex)
    : BasicBone(name, index, parentIndex)
    , body(body)
    , skeleton(skeleton)
{
}

Bone* Bone::createChild(const std::string& childName)
{
    if (!skeleton)
        return nullptr;
    return skeleton->bone(skeleton->addBone(childName, index));
}

Bone* Bone::parent() const { return skeleton ? skeleton->bone(parentIndex) : nullptr; }

Vec3f Bone::anchor() const
{
    const Particle* joint = body ? body->particle(state.particle(0)) : nullptr;
    return joint ? joint->position : Vec3f();
}

void Bone::setPosition(const Vec3f& localPosition)
{
    if (!body)
        return;
    state.localPosition = localPosition;
    Vec3f w = localPosition;
    const Bone* p = parent();
    if (p)
        w += p->anchor();
    state.particles = {body->addParticle(w, 1.0f, true), body->addParticle(w + Vec3f(0.0f, 0.0f, -1.0f), 1.0f, true)};
    if (p && p->state.particle(0) >= 0 && p->state.particle(1) >= 0) {
        connect(body, p->state.particle(0), p->state.particle(1));
        connect(body, p->state.particle(0), state.particle(0));
        connect(body, p->state.particle(1), state.particle(0));
    }
}

Quaternion Bone::computeOrientation()
{
    const Bone* p = parent();
    if (!p || !body)
        return state.orientation;
    const Particle* own = body->particle(state.particle(0));
    const Particle* p0 = body->particle(p->state.particle(0));
    const Particle* p1 = body->particle(p->state.particle(1));
    if (!own || !p0 || !p1)
        return state.orientation;

    Vec3f u = own->position - p0->position;
    Vec3f v = p1->position - p0->position;
    // Only the grandparent's own estimate is undone: each estimate is taken
    // relative to its grandparent, so composing further ancestors would mix
    // frames. Parents precede children, so the grandparent's is current.
    if (const Bone* g = p->parent()) {
        const Quaternion back = g->state.orientation.conjugate();
        u = back.rotate(u);
        v = back.rotate(v);
    }
    // The plane rotation measures angles with acos of dot products, so the
    // directions go in as unit vectors.
    state.orientation =
        planeRotation(normalized(u), normalized(v), normalized(state.localPosition), Vec3f(0.0f, 0.0f, -1.0f));
    return state.orientation;
}

Skeleton::Skeleton(MassSpring* body, const std::string& name)
    : BasicSkeleton(name)
    , body(body)
{
}

int Skeleton::addBone(const std::string& boneName, int parentIndex)
{
    const int index = static_cast<int>(bones.size());
    // A parent that does not exist (yet) would later alias whichever bone
    // takes that index: such a bone starts as a root.
    Bone* p = bone(parentIndex);
    if (!p)
        parentIndex = -1;
    bones.push_back(std::make_unique<Bone>(body, this, boneName, index, parentIndex));
    if (p)
        p->children.push_back(index);
    return index;
}

Bone* Skeleton::bone(int index) const
{
    if (index < 0 || index >= static_cast<int>(bones.size()))
        return nullptr;
    return bones[index].get();
}

Bone* Skeleton::findBone(const std::string& boneName) const
{
    for (const auto& b : bones)
        if (b->name == boneName)
            return b.get();
    return nullptr;
}

void Skeleton::addScaffold(const std::string& firstName, const std::string& secondName)
{
    const Bone* first = findBone(firstName);
    const Bone* second = findBone(secondName);
    if (!first || !second)
        return;
    connect(body, first->state.particle(0), second->state.particle(0));
}

Bone* Skeleton::addMuscleParticle(const std::string& baseName, int slot, const Vec3f& offset)
{
    Bone* base = findBone(baseName);
    if (!base || !body)
        return nullptr;
    base->state.setParticle(slot, body->addParticle(offset + base->anchor(), 1.0f, true));
    return base;
}

void Skeleton::addMuscle(const std::string& baseName, const std::string& boneName, const Vec3f& offset)
{
    const Bone* other = findBone(boneName);
    if (!other || !findBone(baseName))
        return;
    const Bone* base = addMuscleParticle(baseName, 2, offset);
    if (!base)
        return;
    const int m = base->state.particle(2);
    connect(body, m, base->state.particle(0));
    connect(body, m, other->state.particle(0));
    if (const Bone* p = base->parent())
        connect(body, m, p->state.particle(0));
}

void Skeleton::addPrismaticMuscle(const std::string& baseName, const std::string& boneName, const Vec3f& offset)
{
    const Bone* other = findBone(boneName);
    if (!other || !findBone(baseName))
        return;
    const Bone* base = addMuscleParticle(baseName, 3, offset);
    if (!base)
        return;
    const int m = base->state.particle(3);
    connect(body, m, base->state.particle(0));
    auto prismatic = [&](int target) {
        if (target >= 0)
            body->addPrismaticalSpring(m, target, measured, measured, prismaticStiffness, boneDamping);
    };
    prismatic(other->state.particle(0));
    if (const Bone* p = base->parent())
        prismatic(p->state.particle(0));
    connect(body, m, base->state.particle(2));
}

Quaternion Skeleton::orientation(const std::string& boneName) const
{
    const Bone* b = findBone(boneName);
    return b ? b->state.orientation : Quaternion();
}

void Skeleton::updateOrientations()
{
    for (const auto& b : bones)
        b->computeOrientation();
}

} // namespace MassSpring
} // namespace Kavren
