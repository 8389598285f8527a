/*
 * Mirrors one light's state in members and sends it to GL. A colour or intensity setter stores its
 * value, then the matching apply method multiplies the two and issues the product, so either can
 * change without the other being given again.
 */
#include <GL/glew.h>

#include "scene/Light.h"

namespace Kavren {

Light::Light(GLenum lightId)
    : m_lightId(lightId)
{
    // GL_LIGHTING is switched on for the whole context, not just for this light.
    glEnable(GL_LIGHTING);
    glEnable(lightId);
    setDiffuse(0.0f, 0.0f, 0.0f, 0.0f);
    setSpecular(0.0f, 0.0f, 0.0f, 0.0f);
    setPosition(Vec4f(0.0f, 0.0f, 0.0f, 0.0f));
    setDiffuseIntensity(1.0f);
    setSpecularIntensity(1.0f);
}

void Light::setDiffuse(float r, float g, float b, float a)
{
    m_diffuse = Vec4f(r, g, b, a);
    applyDiffuse();
}

void Light::setSpecular(float r, float g, float b, float a)
{
    m_specular = Vec4f(r, g, b, a);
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
    m_position = p;
    glLightfv(m_lightId, GL_POSITION, m_position.data());
}

void Light::applyDiffuse()
{
    m_effectiveDiffuse = m_diffuse * diffuseIntensity;
    glLightfv(m_lightId, GL_DIFFUSE, m_effectiveDiffuse.data());
}

void Light::applySpecular()
{
    m_effectiveSpecular = m_specular * specularIntensity;
    glLightfv(m_lightId, GL_SPECULAR, m_effectiveSpecular.data());
}

} // namespace Kavren
