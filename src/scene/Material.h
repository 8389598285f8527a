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
    bool isMasked() const { return alphaCutoff > 0.0f; }
    float getAlphaScale() const { return alphaScale; }
    float getAlphaCutoff() const { return alphaCutoff; }

    // Material state and program for one draw; unapply undoes the program.
    void apply();
    void unapply();

    const std::string& getName() const { return name; }
    const Vec4f& getAmbient() const { return ambient; }
    const Vec4f& getDiffuse() const { return diffuse; }
    const Vec4f& getSpecular() const { return specular; }
    const Vec4f& getEffectiveAmbient() const { return effectiveAmbient; }
    const Vec4f& getEffectiveDiffuse() const { return effectiveDiffuse; }
    const Vec4f& getEffectiveSpecular() const { return effectiveSpecular; }
    int getShininess() const { return shininess; }
    const std::map<std::string, std::string>& getTextures() const { return textures; }
    // The texture bound under the name, or the empty string.
    std::string getTexture(const std::string& bindingName) const;
    const std::string& getGpuProgramName() const { return gpuProgramName; }

private:
    void issueAmbient();
    void issueDiffuse();
    void issueSpecular();

    Vec4f ambient;
    Vec4f diffuse;
    Vec4f specular;
    float ambientIntensity = 1.0f;
    float diffuseIntensity = 1.0f;
    float specularIntensity = 1.0f;
    Vec4f effectiveAmbient;
    Vec4f effectiveDiffuse;
    Vec4f effectiveSpecular;
    int shininess = 64;
    std::string name;
    std::map<std::string, std::string> textures;
    std::string gpuProgramName = "drawmesh";
    bool colorMaterialWasOn = false;
    float alphaScale = 1.0f;
    float alphaCutoff = 0.0f;
};

} // namespace Kavren
