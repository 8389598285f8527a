#pragma once

// Sample sets in [-1, 1]^4, one set per cell of a patternSize x patternSize
// pattern, uploaded into a 200 x 200 float texture "SamplesTexture" + name.

#include "math/Math.h"

#include <string>
#include <vector>

namespace Kavren {

class Texture2D;

class SamplesGenerator {
public:
    explicit SamplesGenerator(const std::string& name);
    virtual ~SamplesGenerator() = default;

    // min and max are accepted for compatibility; samples always lie in [-1, 1].
    virtual void generate(float min, float max, bool upload) = 0;

    void setBindingName(const std::string& name);
    std::string getBindingName() const { return bindingName; }
    std::vector<Vec4f> getSamples() const { return samples; }
    const std::vector<Vec4f>& samplesRef() const { return samples; }
    Texture2D* getTexture() const { return texture; }
    const std::string& textureName() const { return m_textureName; }
    void setPatternSize(int n) { m_patternSize = n; }
    int patternSize() const { return m_patternSize; }
    const std::string& name() const { return m_name; }

    // False (nothing uploaded) when the samples do not fit the texture.
    bool uploadToTexture();
    // Writes the plain-text PGM picture; false (and no file) when refused.
    bool writePatternImage(const std::string& path, int countX, int countY, int patternSize, int cellSize) const;

protected:
    std::string bindingName;
    std::string m_textureName;
    std::vector<Vec4f> samples;
    int m_patternSize = 0;
    Texture2D* texture = nullptr;
    std::string m_name;
};

class LowDiscrepancySamplesGenerator : public SamplesGenerator {
public:
    using SamplesGenerator::SamplesGenerator;
    void generate(float min, float max, bool upload) override;
    virtual Vec4f sample(int index) const = 0;
    void setSampleCount(int count, int patternSize);
    int sampleCount() const { return m_sampleCount; }

protected:
    int m_sampleCount = 0;
};

class HaltonSamplesGenerator : public LowDiscrepancySamplesGenerator {
public:
    using LowDiscrepancySamplesGenerator::LowDiscrepancySamplesGenerator;
    Vec4f sample(int index) const override;
};

class HammersleySamplesGenerator : public LowDiscrepancySamplesGenerator {
public:
    using LowDiscrepancySamplesGenerator::LowDiscrepancySamplesGenerator;
    Vec4f sample(int index) const override;
};

class QuadratureSamplesGenerator : public SamplesGenerator {
public:
    using SamplesGenerator::SamplesGenerator;
    void generate(float min, float max, bool upload) override;
    virtual Vec4f sample(int ix, int iy, int iz, int iw) = 0;
    void setCounts(int x, int y, int z, int w, int patternSize);

protected:
    int countX = 0;
    int countY = 0;
    int countZ = 0;
    int countW = 0;
};

class RegularSamplesGenerator : public QuadratureSamplesGenerator {
public:
    using QuadratureSamplesGenerator::QuadratureSamplesGenerator;
    Vec4f sample(int ix, int iy, int iz, int iw) override;
};

class RandomSamplesGenerator : public QuadratureSamplesGenerator {
public:
    using QuadratureSamplesGenerator::QuadratureSamplesGenerator;
    Vec4f sample(int ix, int iy, int iz, int iw) override;
};

class JitteredSamplesGenerator : public QuadratureSamplesGenerator {
public:
    using QuadratureSamplesGenerator::QuadratureSamplesGenerator;
    Vec4f sample(int ix, int iy, int iz, int iw) override;
};

// Radical inverse of a in base b, single precision.
float radicalInverse(int a, int b);

} // namespace Kavren
