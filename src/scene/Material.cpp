/*
 * Keeps a material's colours, texture names and alpha mask, and brings them into GL. The colour
 * setters recompute colour times intensity and issue it at once; texture and program changes are
 * handed on by pushTextures to the program found by name. For a draw, apply issues the colours and
 * textures again and binds the program. unapply must follow it, since it unbinds the program and
 * restores the colour tracking that apply switched off.
 */
#include <GL/glew.h>

#include "scene/Material.h"

#include "gpu/GpuProgramRegistry.h"
#include "gpu/GpuProgram.h"

namespace Kavren {

Material::Material(const std::string& name)
    : m_name(name)
{
    setAmbient(0.1f, 0.1f, 0.1f, 1.0f);
    setDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
    setSpecular(1.0f, 1.0f, 1.0f, 1.0f);
    setShininess(64);
    pushTextures();
    // Gives diffuseTexture a binding from the start; a later setTexture under that name replaces
    // it.
    setTexture("diffuseTexture", "emptyMap");
}

void Material::setAmbient(float r, float g, float b, float a)
{
    m_ambient = Vec4f(r, g, b, a);
    issueAmbient();
}

void Material::setDiffuse(float r, float g, float b, float a)
{
    m_diffuse = Vec4f(r, g, b, a);
    issueDiffuse();
}

void Material::setSpecular(float r, float g, float b, float a)
{
    m_specular = Vec4f(r, g, b, a);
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
    m_shininess = n;
    issueSpecular();
}

void Material::issueAmbient()
{
    m_effectiveAmbient = m_ambient * ambientIntensity;
    glMaterialfv(GL_FRONT, GL_AMBIENT, m_effectiveAmbient.data());
}

void Material::issueDiffuse()
{
    m_effectiveDiffuse = m_diffuse * diffuseIntensity;
    glMaterialfv(GL_FRONT, GL_DIFFUSE, m_effectiveDiffuse.data());
}

void Material::issueSpecular()
{
    m_effectiveSpecular = m_specular * specularIntensity;
    glMaterialfv(GL_FRONT, GL_SPECULAR, m_effectiveSpecular.data());
    glMateriali(GL_FRONT, GL_SHININESS, m_shininess);
}

void Material::setTexture(const std::string& bindingName, const std::string& textureName)
{
    m_textures[bindingName] = textureName;
    pushTextures();
}

void Material::setAlphaMask(float alpha, float cutoff)
{
    // Only stored here: the program gets both values at the next apply.
    m_alphaScale = alpha;
    m_alphaCutoff = cutoff;
}

std::string Material::getTexture(const std::string& bindingName) const
{
    const auto it = m_textures.find(bindingName);
    return it == m_textures.end() ? std::string() : it->second;
}

void Material::setGpuProgramName(const std::string& programName)
{
    m_gpuProgramName = programName;
    // The bindings made so far belong to the material, so they are handed to the newly named
    // program as well.
    pushTextures();
}

void Material::pushTextures()
{
    GpuProgram* program = GpuProgramRegistry::instance().find(m_gpuProgramName);
    if (!program)
        return;
    for (const auto& entry : m_textures)
        program->setInputTexture(entry.first, entry.second);
}

void Material::apply()
{
    // libQGLViewer leaves colour tracking on, which would let the current
    // glColor override the material colours below.
    colorMaterialWasOn = glIsEnabled(GL_COLOR_MATERIAL) == GL_TRUE;
    // The one saved flag allows no nesting: a second apply before unapply would read tracking as
    // off, and it would then stay off.
    glDisable(GL_COLOR_MATERIAL);
    // Needed again although the setters issued them: GL holds one front material, and another
    // Material may have overwritten it since.
    glMaterialfv(GL_FRONT, GL_AMBIENT, m_effectiveAmbient.data());
    glMaterialfv(GL_FRONT, GL_DIFFUSE, m_effectiveDiffuse.data());
    glMaterialfv(GL_FRONT, GL_SPECULAR, m_effectiveSpecular.data());
    glMateriali(GL_FRONT, GL_SHININESS, m_shininess);
    GpuProgram* program = GpuProgramRegistry::instance().find(m_gpuProgramName);
    // With no registered program the colours are set all the same, and SubMesh::draw feeds the
    // fixed-function arrays.
    if (!program)
        return;
    for (const auto& entry : m_textures)
        program->setInputTexture(entry.first, entry.second);
    // Every material sets it: the program keeps the last one's otherwise.
    if (GLSLGpuProgram* glsl = program->getGLSLGpuProgram())
        glsl->setUniform("alphaMask", Vec2f(m_alphaScale, m_alphaCutoff));
    program->bind();
}

void Material::unapply()
{
    // Looked up by name again, so the program name must not change between apply and unapply, or
    // another program would be unbound.
    if (GpuProgram* program = GpuProgramRegistry::instance().find(m_gpuProgramName))
        program->unbind();
    if (colorMaterialWasOn)
        glEnable(GL_COLOR_MATERIAL);
}

} // namespace Kavren
