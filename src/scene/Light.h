/*
 * Holds a light's colours, intensities and position next to the products GL was last given. The
 * plain colours stay unscaled, so changing an intensity repeatedly never compounds.
 */
#pragma once

// One fixed-function GL light; every setter reaches GL at once.

#include "math/Math.h"

// Repeats GL's own typedef, which C++ allows, so that users of this header need not include GL
// first.
typedef unsigned int GLenum;

namespace Kavren {

class Light {
public:
    explicit Light(GLenum lightId);

    void setDiffuse(float r, float g, float b, float a);
    void setSpecular(float r, float g, float b, float a);
    void setDiffuseIntensity(float intensity);
    void setSpecularIntensity(float intensity);
    // Transformed by the modelview matrix current at the call.
    void setPosition(const Vec4f& position);

    const Vec4f& diffuse() const { return m_diffuse; }
    const Vec4f& specular() const { return m_specular; }
    const Vec4f& effectiveDiffuse() const { return m_effectiveDiffuse; }
    const Vec4f& effectiveSpecular() const { return m_effectiveSpecular; }
    const Vec4f& position() const { return m_position; }
    GLenum lightId() const { return m_lightId; }

private:
    void applyDiffuse();
    void applySpecular();

    Vec4f m_diffuse;
    Vec4f m_specular;
    // Read by the constructor's first setDiffuse call, before any intensity is set.
    float diffuseIntensity = 1.0f;
    float specularIntensity = 1.0f;
    Vec4f m_effectiveDiffuse;
    Vec4f m_effectiveSpecular;
    Vec4f m_position;
    GLenum m_lightId;
};

} // namespace Kavren
