/*
 * Checks the sample generators from their number sequences to the two places samples end up, a 200
 * x 200 float texture and a PGM picture of the pattern. Generated values are verified by reseeding
 * the shared random source with 0 and replaying the same draws, so the order of draws is part of
 * what is tested. FixedSamples replaces generation where only the output side matters. Texture
 * tests first fill the texture with a marker value to see which texels an upload touched, and
 * picture tests read the file back through the external tool pamtopnm.
 */
#include <GL/glew.h>

#include "gpu/SamplesGenerator.h"

#include "app/Registries.h"
#include "gpu/Texture.h"
#include "platform/Random.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QFile>
#include <climits>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// A generator whose samples the test chooses.
class FixedSamples : public SamplesGenerator {
public:
    using SamplesGenerator::SamplesGenerator;
    // Does nothing, so the samples are exactly what set() last stored. set() replaces the list,
    // while the real generators append to it.
    void generate(float, float, bool) override {}
    void set(std::vector<Vec4f> values) { samples = std::move(values); }
};

// A half float holds -7 exactly, so it survives the trip through the texture. indexed() produces
// no negative numbers, so a marker texel cannot be mistaken for a sample.
const float marker = -7.0f;

void fill(Texture2D* texture, float value)
{
    // Covers the whole texture, four floats for each of the 200 x 200 texels. A different texture
    // size would need changes here, in texels() and in indexed().
    const std::vector<float> data(200 * 200 * 4, value);
    texture->updateRegion(0, 0, 200, 200, data.data());
}

std::vector<Vec4f> texels(Texture2D* texture)
{
    std::vector<Vec4f> values(200 * 200);
    // The read writes 160000 floats through the address of the first x, which relies on Vec4f
    // being four floats with nothing between them.
    texture->readBack(&values[0].x);
    return values;
}

// Samples with small integer coordinates, exact in half floats.
std::vector<Vec4f> indexed(int count)
{
    // Sample m carries the column and row of the texel it should land in. Sample 449 is (49, 2, 1,
    // 2), so a misplaced upload shows in the values themselves.
    std::vector<Vec4f> values;
    for (int m = 0; m < count; ++m)
        values.push_back(Vec4f(static_cast<float>(m % 200), static_cast<float>(m / 200), 1.0f, 2.0f));
    return values;
}

// An image that could not be read has no pixels, so tests check the size before calling at(),
// which does no range check.
struct Pgm {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    int at(int row, int column) const { return pixels[static_cast<std::size_t>(row * width + column)]; }
};

// Reads the picture back through netpbm, which converts it to its raw form.
Pgm readWithNetpbm(const std::string& path)
{
    Pgm image;
    const std::string raw = path + ".raw";
    if (std::system(("pamtopnm " + path + " > " + raw).c_str()) != 0)
        return image;
    const std::string bytes = Kavren::Test::readFile(raw);
    int maxval = 0;
    int consumed = 0;
    // %n stores how many characters were read but does not count as a match, so 3 means that
    // width, height and maximum were all found.
    if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", &image.width, &image.height, &maxval, &consumed) != 3)
        return image;
    // One whitespace byte separates the header from the pixels, hence the + 1. Skipping whitespace
    // in general could swallow pixels whose value happens to be that of a space or newline.
    image.pixels.assign(bytes.begin() + consumed + 1, bytes.end());
    return image;
}

} // namespace

TEST(SamplesGeneratorTest, RadicalInverse)
{
    // The digits of the index are mirrored behind the point. 10 is 1010 in base 2, giving 0.0101
    // or 1/4 + 1/16 = 0.3125, and 20 in base 5, giving 0/5 + 2/25 = 0.08.
    EXPECT_FLOAT_EQ(radicalInverse(10, 2), 0.3125f);
    EXPECT_FLOAT_EQ(radicalInverse(10, 3), 1.0f / 3 + 1.0f / 27);
    EXPECT_FLOAT_EQ(radicalInverse(10, 5), 0.08f);
    EXPECT_FLOAT_EQ(radicalInverse(10, 7), 3.0f / 7 + 1.0f / 49);
    EXPECT_EQ(radicalInverse(0, 2), 0.0f);
    EXPECT_EQ(radicalInverse(1, 2), 0.5f);
}

TEST(SamplesGeneratorTest, LowDiscrepancyPointsSkipTheFirstTenIndices)
{
    HaltonSamplesGenerator halton("halton");
    // Sample 0 is built from index 10, with bases 2, 3, 5 and 7 for x, y, z and w, so these are
    // the four values of the test above.
    const Vec4f first = halton.sample(0);
    EXPECT_FLOAT_EQ(first.x, 0.3125f);
    EXPECT_NEAR(first.y, 0.37037f, 1e-5f);
    EXPECT_FLOAT_EQ(first.z, 0.08f);
    EXPECT_NEAR(first.w, 0.44898f, 1e-5f);

    HammersleySamplesGenerator hammersley("hammersley");
    hammersley.setSampleCount(4, 1);
    for (int k = 0; k < 4; ++k) {
        // x is k divided by the sample count and does not take part in the offset of ten. The
        // bases move up one place, so base 2 serves y here and not x.
        EXPECT_EQ(hammersley.sample(k).x, 0.25f * static_cast<float>(k));
        EXPECT_EQ(hammersley.sample(k).y, radicalInverse(k + 10, 2));
    }
    hammersley.generate(0, 1, false);
    ASSERT_EQ(hammersley.getSamples().size(), 4u);
    for (const Vec4f& s : hammersley.getSamples())
        for (int c = 0; c < 4; ++c) {
            EXPECT_GE(s[c], -1.0f);
            // The upper bound is exclusive because a wrapped coordinate stays below 1 before it is
            // stretched to the range from -1 to 1.
            EXPECT_LT(s[c], 1.0f);
        }
}

TEST(SamplesGeneratorTest, EachCellIsTheSamePointSetRotatedByItsOwnDraw)
{
    HaltonSamplesGenerator halton("rotated");
    // Three samples per cell and two cells a side give 3 x 2 x 2 = 12 samples, stored cell after
    // cell.
    halton.setSampleCount(3, 2);
    halton.generate(-1, 1, false);
    const std::vector<Vec4f> samples = halton.getSamples();
    ASSERT_EQ(samples.size(), 12u);

    // Replays the draws that generate() made. Four numbers are drawn per cell before its samples,
    // so drawing per sample or in another order would break the match.
    Platform::seedRandom(0);
    for (int cell = 0; cell < 4; ++cell) {
        Vec4f rotation;
        for (int c = 0; c < 4; ++c)
            rotation[c] = static_cast<float>(Platform::random15()) / 32768.0f;
        for (int k = 0; k < 3; ++k) {
            const Vec4f p = halton.sample(k);
            for (int c = 0; c < 4; ++c) {
                // The shift wraps around within 0 to 1. With 0.3125 and a rotation of 0.75 the sum
                // 1.0625 becomes 0.0625, which is stored as -0.875. The comparison is exact, so
                // even a rounding difference would fail.
                const float shifted = p[c] + rotation[c];
                EXPECT_EQ(samples[static_cast<std::size_t>(cell * 3 + k)][c],
                          2.0f * (shifted - std::floor(shifted)) - 1.0f);
            }
        }
    }
}

TEST(SamplesGeneratorTest, QuadratureKinds)
{
    RegularSamplesGenerator regular("regular");
    // The first four counts are per coordinate and the last is cells a side. Samples sit at
    // interval centres: two along x give 0.25 and 0.75, stored as -0.5 and 0.5, and a count of 1
    // gives 0.
    regular.setCounts(2, 1, 1, 1, 1);
    regular.generate(0, 1, false);
    EXPECT_EQ(regular.getSamples(), (std::vector<Vec4f>{Vec4f(-0.5f, 0, 0, 0), Vec4f(0.5f, 0, 0, 0)}));
    // Generating again appends.
    regular.generate(0, 1, false);
    EXPECT_EQ(regular.getSamples().size(), 4u);

    RandomSamplesGenerator random("random");
    random.setCounts(1, 1, 1, 2, 1);
    random.generate(0, 1, false);
    JitteredSamplesGenerator jittered("jittered");
    jittered.setCounts(2, 1, 1, 1, 1);
    jittered.generate(0, 1, false);

    // Both generators ran before this point, yet both are checked against the same draws from the
    // first one on. That holds only because generate() restarts the random sequence itself.
    Platform::seedRandom(0);
    std::vector<float> draws;
    for (int i = 0; i < 8; ++i)
        draws.push_back(static_cast<float>(Platform::random15()));
    const std::vector<Vec4f> r = random.getSamples();
    ASSERT_EQ(r.size(), 2u);
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(r[static_cast<std::size_t>(s)][c],
                      2.0f * (draws[static_cast<std::size_t>(4 * s + c)] / 32768.0f) - 1.0f);

    const std::vector<Vec4f> j = jittered.getSamples();
    ASSERT_EQ(j.size(), 2u);
    // ix varies fastest; each coordinate is (index + u) / count, u = r / 32767.
    EXPECT_EQ(j[1].x, 2.0f * ((1.0f + draws[4] / 32767.0f) / 2.0f) - 1.0f);
    EXPECT_EQ(j[1].y, 2.0f * (draws[5] / 32767.0f) - 1.0f);

    // The same kind and counts give the same samples, run after run.
    JitteredSamplesGenerator again("jittered2");
    again.setCounts(2, 1, 1, 1, 1);
    // Moves the shared random sequence on by one draw, so equal samples can't come from a lucky
    // starting state.
    Platform::random15();
    again.generate(0, 1, false);
    EXPECT_EQ(again.getSamples(), j);
}

TEST(SamplesGeneratorTest, TextureIsRegisteredUnderThePatternName)
{
    // Allocated with new so that the generator can be destroyed in the middle of the test while
    // the registry is still examined.
    auto* first = new FixedSamples("named");
    Texture2D* texture = first->getTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(TextureRegistry::instance().find("SamplesTexturenamed"), texture);
    EXPECT_EQ(texture->width(), 200);
    EXPECT_EQ(texture->internalFormat(), static_cast<GLenum>(GL_RGBA16F_ARB));
    EXPECT_EQ(first->getBindingName(), "");
    first->setBindingName("samples");
    EXPECT_EQ(first->getBindingName(), "samples");
    EXPECT_EQ(first->textureName(), "SamplesTexturenamed");
    delete first;
    // The texture outlives its generator.
    EXPECT_EQ(TextureRegistry::instance().find("SamplesTexturenamed"), texture);
    FixedSamples second("named");
    // Whether the old texture is reused or replaced is left open. What has to hold is that the
    // registry entry and the new generator agree on one texture.
    EXPECT_NE(TextureRegistry::instance().find("SamplesTexturenamed"), nullptr);
    EXPECT_EQ(TextureRegistry::instance().find("SamplesTexturenamed"), second.getTexture());
}

TEST(SamplesGeneratorTest, UploadFillsRowsFromTheFirstRow)
{
    FixedSamples generator("layout");
    Texture2D* texture = generator.getTexture();

    fill(texture, marker);
    // 450 samples fill rows 0 and 1 and the first 50 texels of row 2. Texels 450 to 599 are the
    // rest of that row and have to keep the marker.
    generator.set(indexed(450));
    EXPECT_TRUE(generator.uploadToTexture());
    std::vector<Vec4f> values = texels(texture);
    for (int m = 0; m < 450; ++m)
        ASSERT_EQ(values[static_cast<std::size_t>(m)], indexed(450)[static_cast<std::size_t>(m)]) << m;
    EXPECT_EQ(values[450], Vec4f(marker, marker, marker, marker));
    EXPECT_EQ(values[599], Vec4f(marker, marker, marker, marker));

    // The earlier upload left a sample in texel 150, so the marker has to be restored before a
    // shorter upload can be judged. 150 samples do not even fill one row.
    fill(texture, marker);
    generator.set(indexed(150));
    EXPECT_TRUE(generator.uploadToTexture());
    values = texels(texture);
    EXPECT_EQ(values[149], Vec4f(149, 0, 1, 2));
    EXPECT_EQ(values[150], Vec4f(marker, marker, marker, marker));

    // 40000 is exactly the capacity of the texture, so this is the largest upload that succeeds,
    // and every texel is compared.
    generator.set(indexed(40000));
    EXPECT_TRUE(generator.uploadToTexture());
    EXPECT_EQ(texels(texture), indexed(40000));
}

TEST(SamplesGeneratorTest, MoreSamplesThanTexelsUploadNothing)
{
    FixedSamples generator("tooMany");
    fill(generator.getTexture(), marker);
    // One sample too many refuses the whole upload: the texture keeps all its markers, and the
    // sample list is not cut down.
    generator.set(indexed(40001));
    bool uploaded = true;
    const auto output = captureOutput([&] { uploaded = generator.uploadToTexture(); });
    EXPECT_FALSE(uploaded);
    EXPECT_EQ(output.out, "sample size is larger than texture \n");
    EXPECT_EQ(texels(generator.getTexture()), std::vector<Vec4f>(40000, Vec4f(marker, marker, marker, marker)));
    EXPECT_EQ(generator.getSamples().size(), 40001u);
}

TEST(SamplesGeneratorTest, HugeCountsAreRefusedBeforeGenerating)
{
    RegularSamplesGenerator overflowing("overflowing");
    fill(overflowing.getTexture(), marker);
    // The product of the four 65536 counts alone is 2 to the power of 64, which wraps to 0 in
    // 64-bit arithmetic and would then look like an empty request.
    overflowing.setCounts(65536, 65536, 65536, 65536, 1000);
    auto output = captureOutput([&] { overflowing.generate(-1, 1, true); });
    EXPECT_EQ(output.out, "too many samples to generate (at most 16777216)\n");
    EXPECT_TRUE(overflowing.getSamples().empty());
    EXPECT_EQ(texels(overflowing.getTexture())[0], Vec4f(marker, marker, marker, marker));

    // 64 M samples would take a gigabyte.
    HammersleySamplesGenerator large("large");
    // 1048576 samples in 8 x 8 cells make 67108864, four times the limit. This still fits in 32
    // bits, so it tests the bound itself and not an overflow.
    large.setSampleCount(1 << 20, 8);
    output = captureOutput([&] { large.generate(0, 1, true); });
    EXPECT_EQ(output.out, "too many samples to generate (at most 16777216)\n");
    EXPECT_TRUE(large.getSamples().empty());

    HammersleySamplesGenerator wrapping("wrapping");
    wrapping.setSampleCount(INT_MAX, INT_MAX);
    output = captureOutput([&] { wrapping.generate(0, 1, true); });
    EXPECT_EQ(output.out, "too many samples to generate (at most 16777216)\n");

    // Negative counts make nothing, quietly.
    RegularSamplesGenerator negative("negative");
    // The product is -2 x 3 x 2 x 2 = -24, which is below the limit, so no message about too many
    // samples appears.
    negative.setCounts(-2, 3, 1, 1, 2);
    output = captureOutput([&] { negative.generate(0, 1, true); });
    EXPECT_EQ(output.out, "");
    EXPECT_TRUE(negative.getSamples().empty());
}

TEST(PatternImageTest, GridLinesAndSamplesWhereTheyBelong)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    RegularSamplesGenerator regular("pattern");
    regular.setCounts(2, 2, 1, 1, 2);
    regular.generate(-1, 1, false);
    // Two cells of 100 pixels a side give a 200 x 200 picture. The 2, 2 before them are the
    // samples per cell in x and y, matching the counts above.
    ASSERT_TRUE(regular.writePatternImage("pattern.pgm", 2, 2, 2, 100));
    EXPECT_EQ(Kavren::Test::readFile("pattern.pgm").substr(0, 23), "P2\n200 200\n255\n150\n150\n");

    const Pgm image = readWithNetpbm("pattern.pgm");
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 200);
    ASSERT_EQ(image.pixels.size(), 200u * 200u);
    // Grid lines lie on the first pixel of each cell. The closing line would fall on pixel 200,
    // outside the picture, so it is drawn on 199.
    const std::set<int> lines{0, 100, 199};
    // Coordinates of -0.5 and 0.5 lie a quarter and three quarters into a cell, at pixels 25 and
    // 75, and 100 further on in the second cell.
    const std::set<int> dots{25, 75, 125, 175};
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c) {
            const int expected = dots.count(r) && dots.count(c) ? 0 : (lines.count(r) || lines.count(c) ? 150 : 255);
            ASSERT_EQ(image.at(r, c), expected) << "row " << r << " column " << c;
        }
}

TEST(PatternImageTest, CoordinatesOfExactlyOneStayInTheirCell)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    FixedSamples generator("edges");
    // One sample per cell of a 2 x 2 pattern, cells in row order.
    generator.set({Vec4f(1, 1, 0, 0), Vec4f(1, -1, 0, 0), Vec4f(-1, 1, 0, 0), Vec4f(1, 1, 0, 0)});
    ASSERT_TRUE(generator.writePatternImage("edges.pgm", 1, 1, 2, 10));
    const Pgm image = readWithNetpbm("edges.pgm");
    ASSERT_EQ(image.width, 20);
    std::set<std::pair<int, int>> black;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
            if (image.at(r, c) == 0)
                black.insert({r, c});
    // In a 10 pixel cell a coordinate of 1 would map to pixel 10, the start of the next cell, and
    // is held at 9. x selects the column and y the row, so (1, -1) in the second cell lands on row
    // 0, column 19. Samples also stay black where they meet a grid line.
    EXPECT_EQ(black, (std::set<std::pair<int, int>>{{9, 9}, {0, 19}, {19, 0}, {19, 19}}));
}

TEST(PatternImageTest, CountsBeyondTheSamplesDrawWhatExists)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    FixedSamples generator("few");
    generator.set({Vec4f(0, 0, 0, 0), Vec4f(0.5f, 0, 0, 0), Vec4f(0, 0.5f, 0, 0)});
    // The arguments ask for 4 x 4 samples in each of 4 cells, 64 in all, while only three exist.
    // Drawing has to stop at the end of the list.
    ASSERT_TRUE(generator.writePatternImage("few.pgm", 4, 4, 2, 10));
    const Pgm image = readWithNetpbm("few.pgm");
    ASSERT_EQ(image.width, 20);
    int blackCount = 0;
    for (unsigned char p : image.pixels)
        blackCount += p == 0;
    EXPECT_EQ(blackCount, 3);
}

TEST(PatternImageTest, PatternsTooLargeOrEmptyAreRefusedWithoutAFile)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    FixedSamples generator("refused");
    generator.set({Vec4f(0, 0, 0, 0)});
    // Cells times pixels has to lie between 1 and 4096. 100 x 100 is simply too large, 65536 x
    // 65536 would wrap to 0 in 32 bits, and the last two give 0 and -10.
    const std::pair<int, int> cases[] = {{100, 100}, {INT_MAX, INT_MAX}, {65536, 65536}, {0, 100}, {2, -5}};
    for (const auto& c : cases) {
        bool written = true;
        const auto output =
            captureOutput([&] { written = generator.writePatternImage("refused.pgm", 1, 1, c.first, c.second); });
        EXPECT_FALSE(written);
        EXPECT_EQ(output.out, "pattern image size out of range: " + std::to_string(c.first) + " cells of " +
                                  std::to_string(c.second) + " pixels (1 to 4096 pixels a side)\n");
        // The size has to be checked before the file is opened, or a refused pattern would leave
        // an empty file behind.
        EXPECT_FALSE(QFile::exists("refused.pgm"));
    }
    // An unwritable path fails silently.
    bool written = true;
    // One cell of 10 pixels passes the size check, so the missing folder is the only reason left
    // for the call to fail.
    const auto output = captureOutput([&] { written = generator.writePatternImage("no/such/dir/x.pgm", 1, 1, 1, 10); });
    EXPECT_FALSE(written);
    EXPECT_EQ(output.out, "");
}
