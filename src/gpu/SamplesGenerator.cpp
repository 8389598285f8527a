/*
 * Produces four-component samples for a square grid of pattern cells, uploads them to a texture
 * and draws them as a grey picture. A derived class gives points in [0, 1] through sample, and the
 * two generate methods walk the cells, map the points to [-1, 1] and append them to samples.
 * Nothing here clears that list, so repeated calls add up, and upload and drawing both start from
 * its first entry. Each generate restarts the random sequence with the same seed, which makes the
 * order of draws part of the result.
 */
#include <GL/glew.h>

#include "gpu/SamplesGenerator.h"

#include "gpu/TextureRegistry.h"
#include "gpu/Texture.h"
#include "platform/Files.h"
#include "platform/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace Kavren {

namespace {

// Generation appends to a list that is also uploaded as a uniform array:
// 16 M samples (256 MiB) is far beyond any use and still safe to allocate.
const long long maxSamples = 1LL << 24;

// Pattern pictures are held in memory and written one pixel a line.
const long long maxPatternSide = 4096;

// Product of the counts, or -1 beyond maxSamples (so it cannot overflow).
long long boundedProduct(std::initializer_list<int> factors)
{
    long long product = 1;
    for (int factor : factors) {
        // A count of zero or less means no samples: the sum check accepts 0 and the generating
        // loops do not run.
        if (factor <= 0)
            return 0;
        // Before this step product is at most 2^24 and a factor is below 2^31, so the result stays
        // under 2^55 and fits.
        product *= factor;
        if (product > maxSamples)
            return -1;
    }
    return product;
}

bool generationFits(long long existing, long long added)
{
    // A product that was too large arrives as -1 and fails the first test. The list's present size
    // counts too: 16,000,000 samples plus 1,000,000 more is refused.
    if (added >= 0 && existing + added <= maxSamples)
        return true;
    std::cout << "too many samples to generate (at most " << maxSamples << ")" << std::endl;
    return false;
}

// The divisor decides whether 1 can be reached: a draw of 32767 gives just under 1 here but
// exactly 1 in uniform32767.
float uniform32768() { return static_cast<float>(Platform::random15()) / 32768.0f; }
float uniform32767() { return static_cast<float>(Platform::random15()) / 32767.0f; }

float fraction(float v) { return v - std::floor(v); }

} // namespace

// Mirrors the digits of a in base b about the point, lowest digit first. For a = 6 and b = 2 the
// digits 0, 1, 1 are weighted 0.5, 0.25 and 0.125, giving 0.375. An a of 0 or less gives 0; b must
// be at least 2, as a base of 1 would never shorten a.
float radicalInverse(int a, int b)
{
    const float step = 1.0f / static_cast<float>(b);
    float weight = step;
    float sum = 0.0f;
    while (a > 0) {
        sum += weight * static_cast<float>(a % b);
        weight *= step;
        a /= b;
    }
    return sum;
}

SamplesGenerator::SamplesGenerator(const std::string& name)
    : m_name(name)
{
    // The fixed size holds 40,000 samples; uploadToTexture refuses a longer list. The format
    // stores half floats, so the texture is less precise than the list.
    texture =
        TextureRegistry::instance().createTexture2D("SamplesTexture" + name, 200, 200, GL_RGBA16F_ARB, nullptr, false);
}

void SamplesGenerator::setBindingName(const std::string& binding)
{
    bindingName = binding;
    m_textureName = texture ? texture->name() : std::string();
}

bool SamplesGenerator::uploadToTexture()
{
    if (!texture)
        return false;
    const long long w = texture->width();
    const long long h = texture->height();
    const long long n = static_cast<long long>(samples.size());
    if (n > w * h) {
        std::cout << "sample size is larger than texture " << std::endl;
        return false;
    }
    // An empty list has no samples[0] to point at, so it counts as success with the texture
    // unchanged.
    if (n == 0)
        return true;
    // A region is a rectangle, so full rows go first and the remainder as one short row. With 450
    // samples and a width of 200, two rows take 400 and the other 50 start at samples[400] in row
    // 2. Texels after them keep their old contents.
    const long long rows = n / w;
    const long long rest = n % w;
    if (rows > 0) {
        texture->updateRegion(0, 0, static_cast<int>(w), static_cast<int>(rows), samples[0].data());
        if (rest > 0)
            texture->updateRegion(0, static_cast<int>(rows), static_cast<int>(rest), 1,
                                  samples[static_cast<std::size_t>(rows * w)].data());
    } else {
        texture->updateRegion(0, 0, static_cast<int>(n), 1, samples[0].data());
    }
    return true;
}

bool SamplesGenerator::writePatternImage(const std::string& path, int countX, int countY, int cells, int cellSize) const
{
    // Multiplied as 64-bit so that huge arguments reach the range check without overflowing.
    const long long side = static_cast<long long>(cells) * cellSize;
    if (cells < 1 || cellSize < 1 || side > maxPatternSide) {
        std::cout << "pattern image size out of range: " << cells << " cells of " << cellSize << " pixels (1 to "
                  << maxPatternSide << " pixels a side)" << std::endl;
        return false;
    }
    const int n = static_cast<int>(side);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            pixels[static_cast<std::size_t>(r) * n + c] =
                (c % cellSize == 0 || r % cellSize == 0 || r == n - 1 || c == n - 1) ? 150 : 255;

    // A coordinate of exactly +1 (jittered samples reach it) would land on
    // the next cell's first pixel, or outside the image in the last cell:
    // every sample is clamped into its own cell.
    const auto pixelIn = [cellSize](float coordinate, int cell) {
        const long long first = static_cast<long long>(cellSize) * cell;
        // Maps [-1, 1] onto the cell's pixels. With cells of 10 pixels, 0.5 in cell 2 gives 0.75 *
        // 10 + 20 = 27.5, so pixel 27; 1 gives 30 and is clamped to 29.
        const long long at = static_cast<long long>(std::trunc((coordinate / 2 + 0.5) * cellSize + first));
        return static_cast<int>(std::min(std::max(at, first), first + cellSize - 1));
    };
    // Only what was generated is drawn, whatever counts are asked for.
    const long long available = static_cast<long long>(samples.size());
    // A cell is taken as this many consecutive samples, so countX * countY has to equal the number
    // generated per cell for the dots to fall in their own cells.
    const long long perCell = countX > 0 && countY > 0 ? static_cast<long long>(countX) * countY : 0;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            const long long cell = j + static_cast<long long>(cells) * i;
            // The cap keeps the product from overflowing for huge counts. When it applies, every
            // cell after the first starts at or beyond the end of the list and stays empty, as it
            // would without the cap.
            const long long first = cell == 0 ? 0 : std::min(perCell, available) * cell;
            for (int ky = 0; ky < countY; ++ky) {
                const long long rowStart = first + static_cast<long long>(countX) * ky;
                if (perCell == 0 || rowStart >= available)
                    break;
                // The list may end inside a row, which is then drawn in part.
                const long long rowLength = std::min(static_cast<long long>(countX), available - rowStart);
                for (long long kx = 0; kx < rowLength; ++kx) {
                    const Vec4f& s = samples[static_cast<std::size_t>(rowStart + kx)];
                    // Only x and y are drawn: y picks the row, counted from the top, and x the
                    // column.
                    pixels[static_cast<std::size_t>(pixelIn(s.y, i)) * n + pixelIn(s.x, j)] = 0;
                }
            }
        }

    std::string text = "P2\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n";
    // A value takes at most three digits and a line break.
    text.reserve(text.size() + pixels.size() * 4);
    for (unsigned char value : pixels)
        text += std::to_string(value) + "\n";
    return Platform::saveFileAtomically(path, text);
}

void LowDiscrepancySamplesGenerator::setSampleCount(int count, int cells)
{
    m_sampleCount = count;
    m_patternSize = cells;
}

void LowDiscrepancySamplesGenerator::generate(float, float, bool upload)
{
    if (!generationFits(static_cast<long long>(samples.size()),
                        boundedProduct({m_patternSize, m_patternSize, m_sampleCount})))
        return;
    Platform::seedRandom(0);
    for (int i = 0; i < m_patternSize; ++i)
        for (int j = 0; j < m_patternSize; ++j) {
            // Cranley-Patterson rotation: each cell shifts the same point set.
            Vec4f rotation;
            // Drawn once per cell, before its points, so all points of a cell move together and
            // keep their spacing.
            for (int c = 0; c < 4; ++c)
                rotation[c] = uniform32768();
            for (int k = 0; k < m_sampleCount; ++k) {
                const Vec4f p = sample(k);
                Vec4f stored;
                // The shifted point wraps round within [0, 1) before it is scaled: 0.75 + 0.5 =
                // 1.25 wraps to 0.25 and is stored as -0.5.
                for (int c = 0; c < 4; ++c)
                    stored[c] = 2.0f * fraction(p[c] + rotation[c]) - 1.0f;
                samples.push_back(stored);
            }
        }
    if (upload)
        uploadToTexture();
}

Vec4f HaltonSamplesGenerator::sample(int index) const
{
    // Starting at 10 leaves out the all-zero point of index 0. The first sample has x = 0.3125,
    // from binary 1010 mirrored.
    const int k = index + 10;
    return Vec4f(radicalInverse(k, 2), radicalInverse(k, 3), radicalInverse(k, 5), radicalInverse(k, 7));
}

Vec4f HammersleySamplesGenerator::sample(int index) const
{
    const int k = index + 10;
    // The first coordinate uses the unshifted index and so runs evenly from 0 to just below 1: 0,
    // 0.25, 0.5, 0.75 for four samples. It depends on the total count, so changing the count moves
    // the points, unlike the Halton set.
    return Vec4f(static_cast<float>(index) / static_cast<float>(m_sampleCount), radicalInverse(k, 2),
                 radicalInverse(k, 3), radicalInverse(k, 5));
}

void QuadratureSamplesGenerator::setCounts(int x, int y, int z, int w, int cells)
{
    countX = x;
    countY = y;
    countZ = z;
    countW = w;
    m_patternSize = cells;
}

void QuadratureSamplesGenerator::generate(float, float, bool upload)
{
    if (!generationFits(static_cast<long long>(samples.size()),
                        boundedProduct({m_patternSize, m_patternSize, countX, countY, countZ, countW})))
        return;
    Platform::seedRandom(0);
    for (int i = 0; i < m_patternSize; ++i)
        for (int j = 0; j < m_patternSize; ++j)
            for (int iw = 0; iw < countW; ++iw)
                for (int iz = 0; iz < countZ; ++iz)
                    for (int iy = 0; iy < countY; ++iy)
                        for (int ix = 0; ix < countX; ++ix) {
                            // ix runs fastest, then iy, the row order writePatternImage expects.
                            // sample is called once per point because some versions draw random
                            // numbers.
                            const Vec4f p = sample(ix, iy, iz, iw);
                            samples.push_back(
                                Vec4f(2.0f * p.x - 1.0f, 2.0f * p.y - 1.0f, 2.0f * p.z - 1.0f, 2.0f * p.w - 1.0f));
                        }
    if (upload)
        uploadToTexture();
}

Vec4f RegularSamplesGenerator::sample(int ix, int iy, int iz, int iw)
{
    // Takes the middle of each stratum: a count of 4 gives 0.125, 0.375, 0.625 and 0.875, and a
    // count of 1 gives 0.5, stored as 0.
    return Vec4f((static_cast<float>(ix) + 0.5f) / static_cast<float>(countX),
                 (static_cast<float>(iy) + 0.5f) / static_cast<float>(countY),
                 (static_cast<float>(iz) + 0.5f) / static_cast<float>(countZ),
                 (static_cast<float>(iw) + 0.5f) / static_cast<float>(countW));
}

Vec4f RandomSamplesGenerator::sample(int, int, int, int)
{
    // Drawn one statement at a time: the draws' order must not depend on the
    // compiler's order of evaluating arguments.
    Vec4f p;
    p.x = uniform32768();
    p.y = uniform32768();
    p.z = uniform32768();
    p.w = uniform32768();
    return p;
}

Vec4f JitteredSamplesGenerator::sample(int ix, int iy, int iz, int iw)
{
    Vec4f p;
    // One random place inside each stratum: ix = 1 of 4 falls between 0.25 and 0.5, both ends
    // included. The draws go from x to w in separate statements, which fixes their order.
    p.x = (static_cast<float>(ix) + uniform32767()) / static_cast<float>(countX);
    p.y = (static_cast<float>(iy) + uniform32767()) / static_cast<float>(countY);
    p.z = (static_cast<float>(iz) + uniform32767()) / static_cast<float>(countZ);
    p.w = (static_cast<float>(iw) + uniform32767()) / static_cast<float>(countW);
    return p;
}

} // namespace Kavren
