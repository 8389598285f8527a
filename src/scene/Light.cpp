/*
 * Keeps one light's colours and intensities and sends their products to the fixed-function light
 * state. Changing a colour or an intensity recomputes the product from both stored values, so the
 * setters can be called in any order. A GL context must be current for the constructor and the
 * setters.
 */
#include <GL/glew.h>

#include "scene/Light.h"

namespace Kavren {

Light::Light(GLenum lightId)
    : lightId(lightId)
{
    glEnable(GL_LIGHTING);
    glEnable(lightId);
    // Zero colours replace GL's defaults, under which GL_LIGHT0 starts white.
    setDiffuse(0.0f, 0.0f, 0.0f, 0.0f);
    setSpecular(0.0f, 0.0f, 0.0f, 0.0f);
    setPosition(Vec4f(0.0f, 0.0f, 0.0f, 0.0f));
    setDiffuseIntensity(1.0f);
    setSpecularIntensity(1.0f);
}

void Light::setDiffuse(float r, float g, float b, float a)
{
    diffuse = Vec4f(r, g, b, a);
    applyDiffuse();
}

void Light::setSpecular(float r, float g, float b, float a)
{
    specular = Vec4f(r, g, b, a);
    applySpecular();
}

void Light::setDiffuseIntensity(float intensity)
{
    diffuseIntensity = intensity;
    applyDiffuse();
}

void Light::setSpecularIntensity(float intensity)
{
    specularIntensity = intensity;
    applySpecular();
}

void Light::setPosition(const Vec4f& p)
{
    position = p;
    glLightfv(lightId, GL_POSITION, position.data());
}

void Light::applyDiffuse()
{
    effectiveDiffuse = diffuse * diffuseIntensity;
    glLightfv(lightId, GL_DIFFUSE, effectiveDiffuse.data());
}

void Light::applySpecular()
{
    effectiveSpecular = specular * specularIntensity;
    glLightfv(lightId, GL_SPECULAR, effectiveSpecular.data());
}

} // namespace Kavren
