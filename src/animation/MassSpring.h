#pragma once

#include "math/Math.h"

#include <memory>
#include <string>
#include <vector>

namespace Kavren {
namespace MassSpring {

class Spring;

struct Particle {
    float mass = 0.0f;
    Vec3f position;
    Vec3f previousPosition;
    Vec3f acceleration; // accumulated force divided by mass
    bool movable = true;

    // A particle of mass 0 ignores forces.
    void addForce(const Vec3f& force);
    // One damped Verlet step; the acceleration is used up.
    void integrate(float dt, float damping);
    void reset(const Vec3f& p);
};

// Point masses joined by springs, addressed by their index.
class MassSpring {
public:
    MassSpring();
    virtual ~MassSpring();
    MassSpring(const MassSpring&) = delete;
    MassSpring& operator=(const MassSpring&) = delete;

    virtual void build() {}
    virtual void reset() {}

    int addParticle();
    int addParticle(const Vec3f& position, float mass, bool movable);
    // A negative rest length takes the particles' current distance.
    int addDistanceSpring(int i, int j, float rest, float stiffness, float damping);
    // A negative limit makes both limit and rest length the current distance.
    int addPrismaticalSpring(int i, int j, float limit, float rest, float stiffness, float damping);
    int addSpring(std::unique_ptr<Spring> spring);

    // Null for an index outside the body.
    Particle* particle(int index) const;
    int step(int count);

    // Removes every particle and spring.
    void clear();

    std::string name;
    std::vector<std::unique_ptr<Particle>> particles;
    std::vector<std::unique_ptr<Spring>> springs;
};

// The 4 x 4 net of unit masses at the integer grid points of z = 0.
class ParticlesNetMassSpring : public MassSpring {
public:
    void build() override;
    void reset() override;
};

// A 13-particle stick figure: head, shoulders, hips, arms and a foot.
class SimpleBodyMassSpring : public MassSpring {
public:
    void build() override;
    void reset() override;
    static const std::vector<Vec3f>& restPose();
};

} // namespace MassSpring
} // namespace Kavren
