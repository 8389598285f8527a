#include <GL/glew.h>

#include "scene/Material.h"

#include "gpu/GpuProgramRegistry.h"
#include "gpu/GpuProgram.h"

namespace Kavren {

Material::Material(const std::string& name)
    : name(name)
{
    setAmbient(0.1f, 0.1f, 0.1f, 1.0f);
    setDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
    setSpecular(1.0f, 1.0f, 1.0f, 1.0f);
    setShininess(64);
    pushTextures();
    setTexture("diffuseTexture", "emptyMap");
}

void Material::setAmbient(float r, float g, float b, float a)
{
    ambient = Vec4f(r, g, b, a);
    issueAmbient();
}

void Material::setDiffuse(float r, float g, float b, float a)
{
    diffuse = Vec4f(r, g, b, a);
    issueDiffuse();
}

void Material::setSpecular(float r, float g, float b, float a)
{
    specular = Vec4f(r, g, b, a);
    issueSpecular();
}

void Material::setAmbientIntensity(float intensity)
{
    ambientIntensity = intensity;
    issueAmbient();
}

void Material::setDiffuseIntensity(float intensity)
{
    diffuseIntensity = intensity;
    issueDiffuse();
}

void Material::setSpecularIntensity(float intensity)
{
    specularIntensity = intensity;
    issueSpecular();
}

void Material::setShininess(int n)
{
    shininess = n;
    issueSpecular();
}

void Material::issueAmbient()
{
    effectiveAmbient = ambient * ambientIntensity;
    glMaterialfv(GL_FRONT, GL_AMBIENT, effectiveAmbient.data());
}

void Material::issueDiffuse()
{
    effectiveDiffuse = diffuse * diffuseIntensity;
    glMaterialfv(GL_FRONT, GL_DIFFUSE, effectiveDiffuse.data());
}

void Material::issueSpecular()
{
    effectiveSpecular = specular * specularIntensity;
    glMaterialfv(GL_FRONT, GL_SPECULAR, effectiveSpecular.data());
    glMateriali(GL_FRONT, GL_SHININESS, shininess);
}

void Material::setTexture(const std::string& bindingName, const std::string& textureName)
{
    textures[bindingName] = textureName;
    pushTextures();
}

void Material::setAlphaMask(float alpha, float cutoff)
{
    alphaScale = alpha;
    alphaCutoff = cutoff;
}

std::string Material::getTexture(const std::string& bindingName) const
{
    const auto it = textures.find(bindingName);
    return it == textures.end() ? std::string() : it->second;
}

void Material::setGpuProgramName(const std::string& programName)
{
    gpuProgramName = programName;
    pushTextures();
}

void Material::pushTextures()
{
    GpuProgram* program = GpuProgramRegistry::instance().find(gpuProgramName);
    if (!program)
        return;
    for (const auto& entry : textures)
        program->setInputTexture(entry.first, entry.second);
}

void Material::apply()
{
    // libQGLViewer leaves colour tracking on, which would let the current
    // glColor override the material colours below.
    colorMaterialWasOn = glIsEnabled(GL_COLOR_MATERIAL) == GL_TRUE;
    glDisable(GL_COLOR_MATERIAL);
    glMaterialfv(GL_FRONT, GL_AMBIENT, effectiveAmbient.data());
    glMaterialfv(GL_FRONT, GL_DIFFUSE, effectiveDiffuse.data());
    glMaterialfv(GL_FRONT, GL_SPECULAR, effectiveSpecular.data());
    glMateriali(GL_FRONT, GL_SHININESS, shininess);
    GpuProgram* program = GpuProgramRegistry::instance().find(gpuProgramName);
    if (!program)
        return;
    for (const auto& entry : textures)
        program->setInputTexture(entry.first, entry.second);
    // Every material sets it: the program keeps the last one's otherwise.
    if (GLSLGpuProgram* glsl = program->getGLSLGpuProgram())
        glsl->setUniform("alphaMask", Vec2f(alphaScale, alphaCutoff));
    program->bind();
}

void Material::unapply()
{
    if (GpuProgram* program = GpuProgramRegistry::instance().find(gpuProgramName))
        program->unbind();
    if (colorMaterialWasOn)
        glEnable(GL_COLOR_MATERIAL);
}

} // namespace Kavren
