#pragma once

#include "math/Math.h"

#include <vector>

namespace Kavren {
namespace MassSpring {

class MassSpring;

class Spring {
public:
    Spring(MassSpring* owner, std::vector<int> particleIndices, float restValue, float stiffness, float damping);
    virtual ~Spring() = default;
    Spring(const Spring&) = delete;
    Spring& operator=(const Spring&) = delete;

    // Adds this spring's forces to its particles.
    virtual void apply() = 0;

    std::vector<int> particleIndices;
    std::vector<Vec3f> forces; // one per particle, from the last apply
    float stiffness = 0.0f;
    float damping = 0.0f;
    float restValue = 0.0f; // rest length or rest angle
    float lastForce = 0.0f;
    bool enabled = true;
    MassSpring* owner = nullptr;

protected:
    // False when one of the spring's particles is not in the body: such a
    // spring has nothing to act on and stays idle.
    bool hasParticles() const;
    Vec3f positionOf(int slot) const;
    void push(int slot, const Vec3f& force);
};

class DistanceSpring : public Spring {
public:
    // A negative rest length takes the current distance.
    DistanceSpring(MassSpring* owner, int i, int j, float rest, float stiffness, float damping);
    void apply() override;
    virtual bool isSlack(float length) const;

    float currentLength() const;
};

// Exerts nothing while its length stays within (0.1 limit, limit).
class PrismaticalDistanceSpring : public DistanceSpring {
public:
    // A negative limit makes both limit and rest length the current distance.
    PrismaticalDistanceSpring(MassSpring* owner, int i, int j, float limit, float rest, float stiffness, float damping);
    bool isSlack(float length) const override;

    float limit = 0.0f;
};

// Keeps the angle at pivot between the arms to end0 and end1 (radians).
class AngularSpring : public Spring {
public:
    AngularSpring(MassSpring* owner, int end0, int pivot, int end1, float restAngle, float stiffness, float damping);
    void apply() override;
};

} // namespace MassSpring
} // namespace Kavren
