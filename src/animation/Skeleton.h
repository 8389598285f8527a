#pragma once

#include "animation/BasicSkeleton.h"
#include "math/Math.h"

#include <memory>
#include <string>
#include <vector>

namespace Kavren {
namespace MassSpring {

class MassSpring;
class Skeleton;

struct BoneState {
    // [0] joint, [1] direction, [2] muscle, [3] prismatic muscle particle.
    std::vector<int> particles;
    Quaternion orientation;
    Vec3f localPosition;

    // -1 for an entry the bone does not have.
    int particle(int slot) const;
    void setParticle(int slot, int index);
};

class Bone : public BasicBone {
public:
    Bone(MassSpring* body, Skeleton* skeleton, const std::string& name, int index, int parentIndex);

    Bone* createChild(const std::string& name) override;
    Bone* parent() const;
    // Position of the joint particle, (0, 0, 0) without one.
    Vec3f anchor() const;
    // Hangs the bone's joint and direction particles at localPosition from
    // the parent's anchor, braced to the parent by three springs.
    void setPosition(const Vec3f& localPosition);
    // Estimates the rotation of the bone from its rest pose; a root keeps
    // the identity.
    Quaternion computeOrientation();

    MassSpring* body = nullptr;
    Skeleton* skeleton = nullptr;
    BoneState state;
    std::vector<int> children;
};

// A skeleton whose bones are particles of body.
class Skeleton : public BasicSkeleton {
public:
    explicit Skeleton(MassSpring* body, const std::string& name = std::string());

    int addBone(const std::string& name, int parentIndex) override;
    Bone* bone(int index) const;
    Bone* findBone(const std::string& name) const;

    void addScaffold(const std::string& firstName, const std::string& secondName);
    void addMuscle(const std::string& baseName, const std::string& boneName, const Vec3f& offset);
    void addPrismaticMuscle(const std::string& baseName, const std::string& boneName, const Vec3f& offset);

    Quaternion orientation(const std::string& name) const;
    void updateOrientations();

    MassSpring* body = nullptr;
    std::vector<std::unique_ptr<Bone>> bones;

private:
    Bone* addMuscleParticle(const std::string& baseName, int slot, const Vec3f& offset);
};

} // namespace MassSpring
} // namespace Kavren
