#pragma once

// Fixed-function material colours, the GPU program a mesh part is drawn with
// and the textures that program samples. Materials live in the
// MaterialRegistry; meshes name them.

#include "math/Math.h"

#include <map>
#include <string>

namespace Kavren {

class Material {
public:
    explicit Material(const std::string& name);
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // Each setter stores its value and issues the effective colour to GL at once.
    void setAmbient(float r, float g, float b, float a);
    void setDiffuse(float r, float g, float b, float a);
    void setSpecular(float r, float g, float b, float a);
    void setAmbientIntensity(float intensity);
    void setDiffuseIntensity(float intensity);
    void setSpecularIntensity(float intensity);
    void setShininess(int shininess);

    void setTexture(const std::string& bindingName, const std::string& textureName);
    void setGpuProgramName(const std::string& name);
    // Hands every texture binding to the program, if it is registered.
    void pushTextures();
    // Alpha-tested materials (foliage planes): where the alpha of the
    // texture bound as "maskTexture", times alpha, falls below cutoff, the
    // surface is a hole, in the G-buffer (drawmesh discards the fragment)
    // and for the ray-traced reference alike. A cut-off of 0 (the default)
    // masks nothing.
    void setAlphaMask(float alpha, float cutoff);
    bool isMasked() const { return m_alphaCutoff > 0.0f; }
    float alphaScale() const { return m_alphaScale; }
    float alphaCutoff() const { return m_alphaCutoff; }

    // Material state and program for one draw; unapply undoes the program.
    void apply();
    void unapply();

    const std::string& name() const { return m_name; }
    const Vec4f& ambient() const { return m_ambient; }
    const Vec4f& diffuse() const { return m_diffuse; }
    const Vec4f& specular() const { return m_specular; }
    const Vec4f& effectiveAmbient() const { return m_effectiveAmbient; }
    const Vec4f& effectiveDiffuse() const { return m_effectiveDiffuse; }
    const Vec4f& effectiveSpecular() const { return m_effectiveSpecular; }
    int shininess() const { return m_shininess; }
    const std::map<std::string, std::string>& textures() const { return m_textures; }
    // The texture bound under the name, or the empty string.
    std::string getTexture(const std::string& bindingName) const;
    const std::string& gpuProgramName() const { return m_gpuProgramName; }

private:
    void issueAmbient();
    void issueDiffuse();
    void issueSpecular();

    Vec4f m_ambient;
    Vec4f m_diffuse;
    Vec4f m_specular;
    float ambientIntensity = 1.0f;
    float diffuseIntensity = 1.0f;
    float specularIntensity = 1.0f;
    Vec4f m_effectiveAmbient;
    Vec4f m_effectiveDiffuse;
    Vec4f m_effectiveSpecular;
    int m_shininess = 64;
    std::string m_name;
    std::map<std::string, std::string> m_textures;
    std::string m_gpuProgramName = "drawmesh";
    bool colorMaterialWasOn = false;
    float m_alphaScale = 1.0f;
    float m_alphaCutoff = 0.0f;
};

} // namespace Kavren
