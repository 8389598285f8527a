/*
 * Holds a light's base colours apart from their intensities, together with the products last sent
 * to GL. The getters read these stored copies and never query GL.
 */
#pragma once

// One fixed-function GL light; every setter reaches GL at once.

#include "math/Math.h"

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

    const Vec4f& getDiffuse() const { return diffuse; }
    const Vec4f& getSpecular() const { return specular; }
    const Vec4f& getEffectiveDiffuse() const { return effectiveDiffuse; }
    const Vec4f& getEffectiveSpecular() const { return effectiveSpecular; }
    // The value as passed to setPosition, before GL applied the modelview matrix.
    const Vec4f& getPosition() const { return position; }
    GLenum getLightId() const { return lightId; }

private:
    void applyDiffuse();
    void applySpecular();

    Vec4f diffuse;
    Vec4f specular;
    float diffuseIntensity = 1.0f;
    float specularIntensity = 1.0f;
    // Colour times intensity: a diffuse component of 0.5 at intensity 2 is sent as 1.0.
    Vec4f effectiveDiffuse;
    Vec4f effectiveSpecular;
    Vec4f position;
    GLenum lightId;
};

} // namespace Kavren
