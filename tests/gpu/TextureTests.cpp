/*
 * Exercises the texture code from format names up to registry entries, and the image readers that
 * feed it. A typical test puts a small input in a vector or a scratch folder, runs it through a
 * texture or reader, and compares the floats that come back. Texel rows run bottom first, as in
 * OpenGL and PFM, whereas QImage, PNG and PNM start at the top, so several expected values look
 * upside down. GL keeps errors until they are fetched, so tests that look for one clear old errors
 * first. GLEW's header has to precede other OpenGL headers.
 */
#include <GL/glew.h>

#include "gpu/Texture.h"

#include "gpu/ImageFiles.h"

#include "app/Registries.h"
#include "gpu/Shader.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QImage>
#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <zlib.h>

using Kavren::FloatImage;
using Kavren::TextureRegistry;
using Kavren::Test::captureOutput;

namespace {

// Ties the spelling looked up by name to its GL value and to the pixel format that must go with it
// when data is transferred.
struct NamedFormat {
    const char* name;
    GLenum value;
    GLenum pixelFormat;
};

// Integer formats pair with an _INTEGER_EXT pixel format, since GL refuses to mix integer storage
// with a non-integer transfer format. A row added here is picked up by the loops over the table,
// but the count in the first test has to change with it.
const NamedFormat allFormats[] = {
    {"GL_ALPHA", GL_ALPHA, GL_ALPHA},
    {"GL_ALPHA8", GL_ALPHA8, GL_ALPHA},
    {"GL_ALPHA16", GL_ALPHA16, GL_ALPHA},
    {"GL_ALPHA16F_ARB", GL_ALPHA16F_ARB, GL_ALPHA},
    {"GL_ALPHA32F_ARB", GL_ALPHA32F_ARB, GL_ALPHA},
    {"GL_ALPHA16I_EXT", GL_ALPHA16I_EXT, GL_ALPHA_INTEGER_EXT},
    {"GL_ALPHA16UI_EXT", GL_ALPHA16UI_EXT, GL_ALPHA_INTEGER_EXT},
    {"GL_ALPHA32I_EXT", GL_ALPHA32I_EXT, GL_ALPHA_INTEGER_EXT},
    {"GL_ALPHA32UI_EXT", GL_ALPHA32UI_EXT, GL_ALPHA_INTEGER_EXT},
    {"GL_LUMINANCE", GL_LUMINANCE, GL_LUMINANCE},
    {"GL_LUMINANCE8", GL_LUMINANCE8, GL_LUMINANCE},
    {"GL_LUMINANCE16", GL_LUMINANCE16, GL_LUMINANCE},
    {"GL_LUMINANCE16F_ARB", GL_LUMINANCE16F_ARB, GL_LUMINANCE},
    {"GL_LUMINANCE32F_ARB", GL_LUMINANCE32F_ARB, GL_LUMINANCE},
    {"GL_LUMINANCE16I_EXT", GL_LUMINANCE16I_EXT, GL_LUMINANCE_INTEGER_EXT},
    {"GL_LUMINANCE16UI_EXT", GL_LUMINANCE16UI_EXT, GL_LUMINANCE_INTEGER_EXT},
    {"GL_LUMINANCE32I_EXT", GL_LUMINANCE32I_EXT, GL_LUMINANCE_INTEGER_EXT},
    {"GL_LUMINANCE32UI_EXT", GL_LUMINANCE32UI_EXT, GL_LUMINANCE_INTEGER_EXT},
    {"GL_DEPTH_COMPONENT16", GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT},
    {"GL_DEPTH_COMPONENT24", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT},
    {"GL_DEPTH_COMPONENT32", GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT},
    {"GL_LUMINANCE_ALPHA", GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA},
    {"GL_LUMINANCE8_ALPHA8", GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA},
    {"GL_LUMINANCE16_ALPHA16", GL_LUMINANCE16_ALPHA16, GL_LUMINANCE_ALPHA},
    {"GL_LUMINANCE_ALPHA16F_ARB", GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA},
    {"GL_LUMINANCE_ALPHA32F_ARB", GL_LUMINANCE_ALPHA32F_ARB, GL_LUMINANCE_ALPHA},
    {"GL_LUMINANCE_ALPHA16I_EXT", GL_LUMINANCE_ALPHA16I_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT},
    {"GL_LUMINANCE_ALPHA16UI_EXT", GL_LUMINANCE_ALPHA16UI_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT},
    {"GL_LUMINANCE_ALPHA32I_EXT", GL_LUMINANCE_ALPHA32I_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT},
    {"GL_LUMINANCE_ALPHA32UI_EXT", GL_LUMINANCE_ALPHA32UI_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT},
    {"GL_RGB", GL_RGB, GL_RGB},
    {"GL_RGB8", GL_RGB8, GL_RGB},
    {"GL_RGB16F_ARB", GL_RGB16F_ARB, GL_RGB},
    {"GL_RGB32F_ARB", GL_RGB32F_ARB, GL_RGB},
    {"GL_RGB16I_EXT", GL_RGB16I_EXT, GL_RGB_INTEGER_EXT},
    {"GL_RGB16UI_EXT", GL_RGB16UI_EXT, GL_RGB_INTEGER_EXT},
    {"GL_RGB32I_EXT", GL_RGB32I_EXT, GL_RGB_INTEGER_EXT},
    {"GL_RGB32UI_EXT", GL_RGB32UI_EXT, GL_RGB_INTEGER_EXT},
    {"GL_RGBA", GL_RGBA, GL_RGBA},
    {"GL_RGBA8", GL_RGBA8, GL_RGBA},
    {"GL_RGBA16F_ARB", GL_RGBA16F_ARB, GL_RGBA},
    {"GL_RGBA32F_ARB", GL_RGBA32F_ARB, GL_RGBA},
    {"GL_RGBA16I_EXT", GL_RGBA16I_EXT, GL_RGBA_INTEGER_EXT},
    {"GL_RGBA16UI_EXT", GL_RGBA16UI_EXT, GL_RGBA_INTEGER_EXT},
    {"GL_RGBA32I_EXT", GL_RGBA32I_EXT, GL_RGBA_INTEGER_EXT},
    {"GL_RGBA32UI_EXT", GL_RGBA32UI_EXT, GL_RGBA_INTEGER_EXT},
};

// Gives the number of floats per texel that an upload in this pixel format reads. The default
// covers alpha, luminance and depth, integer variants included.
int components(GLenum pixelFormat)
{
    switch (pixelFormat) {
    case GL_RGBA:
    case GL_RGBA_INTEGER_EXT:
        return 4;
    case GL_RGB:
    case GL_RGB_INTEGER_EXT:
        return 3;
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE_ALPHA_INTEGER_EXT:
        return 2;
    default:
        return 1;
    }
}

GLint textureParameter(GLenum target, GLenum parameter)
{
    // GL leaves the output alone when a query fails, so -1 comes back for a bad target or
    // parameter and matches none of the expected settings.
    GLint value = -1;
    glGetTexParameteriv(target, parameter, &value);
    return value;
}

// Tells whether a mipmap level exists: GL reports width 0 for a level without an image, while -1
// would mean that the query itself failed.
GLint levelWidth(GLenum target, int level)
{
    GLint value = -1;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &value);
    return value;
}

// Lets the project's own check fetch the error state and swallows what it prints. Tests also call
// it and drop the result, so that an error left by earlier calls is not blamed on the ones they
// examine.
bool glErrorPending()
{
    bool reported = false;
    captureOutput([&] { reported = Kavren::checkGLError("TextureTests", 0); });
    return reported;
}

// Reserves four floats for each texel of each layer whatever the stored format, because the
// read-back is in RGBA. An array of 2 x 1 texels and 3 layers gives 24 floats.
std::vector<float> readBack(Kavren::Texture* texture)
{
    std::vector<float> values(static_cast<std::size_t>(texture->width() * texture->height() * texture->depth() * 4));
    texture->readBack(values.data());
    return values;
}

// Runs a shell command in the working directory; true when it succeeded.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Builds a PFM file in memory: the header as given, then four bytes per value. 1.0f has the bits
// 0x3f800000 and becomes 3f 80 00 00 in big-endian order, 00 00 80 3f in little-endian. The header
// is not checked against the flag, so the caller must match them: a negative scale announces
// little-endian data.
std::string pfmBytes(const std::string& header, const std::vector<float>& values, bool bigEndian)
{
    std::string bytes = header;
    for (float v : values) {
        std::uint32_t bits;
        // Copying the bytes gives the bit pattern without an aliasing violation; the shifts below
        // then work on the value, so the result does not depend on the host's byte order.
        std::memcpy(&bits, &v, 4);
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(bigEndian ? (bits >> (24 - 8 * i)) & 0xff : (bits >> (8 * i)) & 0xff);
    }
    return bytes;
}

// A black one-bit PNG: tiny on disk however large its declared size.
void writeMonoPng(const std::string& path, quint32 width, quint32 height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // Appends one PNG chunk: length, type, data, checksum, with both numbers big-endian. The
    // length counts the data alone.
    auto chunk = [&](const char* type, const std::string& data) {
        quint32 length = qToBigEndian(static_cast<quint32>(data.size()));
        png.append(reinterpret_cast<const char*>(&length), 4);
        // Type and data are joined because the CRC covers both, but not the length in front of
        // them.
        const std::string body = std::string(type, 4) + data;
        png += body;
        quint32 crc = qToBigEndian(static_cast<quint32>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
        png.append(reinterpret_cast<const char*>(&crc), 4);
    };
    // IHDR is 13 bytes long: width in bytes 0 to 3, height in 4 to 7, then five single-byte
    // fields. Those not set below keep the zero that the format defines as their plain choice.
    std::string header(13, '\0');
    const quint32 w = qToBigEndian(width);
    const quint32 h = qToBigEndian(height);
    std::memcpy(&header[0], &w, 4);
    std::memcpy(&header[4], &h, 4);
    header[8] = 1; // bit depth; colour type 0 (grey), default compression, filter, no interlace
    chunk("IHDR", header);

    z_stream stream{};
    deflateInit(&stream, 1);
    // One row is a filter byte, 0 for no filter, followed by the pixels packed eight to a byte and
    // rounded up: 5001 bytes for a width of 40000, 2 bytes for a width of 3. All rows are equal,
    // so this one is fed again and again and the picture is never held in memory.
    const std::vector<Bytef> row(1 + (width + 7) / 8, 0);
    std::vector<Bytef> buffer(1 << 16);
    std::string compressed;
    // Runs once more than there are rows. For height 2, y = 0 and y = 1 feed a row each, and y = 2
    // feeds nothing but tells zlib to finish the stream.
    for (quint32 y = 0; y <= height; ++y) {
        const bool last = y == height;
        // The cast is needed where zlib declares its input pointer non-const; deflate does not
        // write through it.
        stream.next_in = const_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves room. By then it has also taken in the whole row, and next_in can
        // be set anew.
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    chunk("IDAT", compressed);
    chunk("IEND", "");
    Kavren::Test::writeFile(path, png);
}

} // namespace

TEST(InternalFormatTest, EveryNameOfTheTableAndItsPixelFormat)
{
    for (const NamedFormat& format : allFormats) {
        EXPECT_EQ(Kavren::internalFormatFromName(format.name), format.value) << format.name;
        EXPECT_EQ(Kavren::pixelFormatOf(format.value), format.pixelFormat) << format.name;
    }
    // Pins the size of the table, so that a lost row cannot shrink the coverage of the loop above
    // unnoticed.
    EXPECT_EQ(sizeof allFormats / sizeof allFormats[0], 46u);
}

TEST(InternalFormatTest, UnknownNamesAndValuesAreReported)
{
    // Starts at a value other than 0, so the 0 expected below has to come from the call.
    GLenum value = 1;
    // The lookup respects case: the same name in capitals is in the table.
    auto output = captureOutput([&] { value = Kavren::internalFormatFromName("gl_rgba16f_arb"); });
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(output.out, "Unknow internal Format gl_rgba16f_arb\n");
    // The name without its _ARB suffix is unknown too, although GL gives both names the same
    // number. The lookup goes by spelling, not by value.
    output = captureOutput([&] { value = Kavren::internalFormatFromName("GL_RGBA16F"); });
    EXPECT_EQ(value, 0u);

    // GL_R32F is a real GL format that the table does not cover. The message carries its number in
    // decimal, directly after the last word.
    output = captureOutput([&] { value = Kavren::pixelFormatOf(GL_R32F); });
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(output.out, "internal Format Unknow Format" + std::to_string(GL_R32F) + "\n");
}

TEST(TextureTest, EveryFormatTakesDataAndStorageWithoutGLError)
{
    // Clears errors left by earlier tests, which the first format would otherwise be blamed for.
    glErrorPending();
    for (const NamedFormat& format : allFormats) {
        // Holds 2 x 2 texels times the channel count, for example 12 floats for GL_RGB and 4 for a
        // depth format.
        std::vector<float> data(static_cast<std::size_t>(4 * components(format.pixelFormat)), 1.0f);
        Kavren::Texture2D withData("formats");
        withData.create(2, 2, 1, format.value, data.data(), false);
        EXPECT_FALSE(glErrorPending()) << format.name;
        // With a null pointer GL reserves storage without reading any data. The format and pixel
        // format must still agree, so this is a check of its own.
        Kavren::TextureArray storageOnly("formats");
        storageOnly.create(2, 2, 2, format.value, nullptr, false);
        EXPECT_FALSE(glErrorPending()) << format.name;
        withData.bind();
        // GL may report another format than the one asked for, such as a sized one for plain
        // GL_RGBA, so the test asks just for something other than 0.
        GLint stored = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &stored);
        withData.unbind();
        EXPECT_NE(stored, 0) << format.name;
    }
}

TEST(TextureTest, IntegerAndDepthTexturesReadBackTheirValues)
{
    // Values above 1 and a negative one show that integer texels are neither normalized nor
    // clamped on the way in or out.
    const std::vector<float> rgba{1, 2, 3, 4, -5, 6, 7, 8};
    Kavren::Texture2D integers("integers");
    integers.create(2, 1, 1, GL_RGBA32I_EXT, rgba.data(), false);
    EXPECT_EQ(readBack(&integers), rgba);

    // Each depth comes back as four floats, repeated in red, green and blue with alpha 1, so two
    // texels give eight values.
    const std::vector<float> depths{0.25f, 0.75f};
    Kavren::Texture2D depth("depth");
    depth.create(2, 1, 1, GL_DEPTH_COMPONENT32, depths.data(), false);
    EXPECT_EQ(readBack(&depth), (std::vector<float>{0.25f, 0.25f, 0.25f, 1, 0.75f, 0.75f, 0.75f, 1}));
}

TEST(TextureTest, WithoutMipmapSamplesNearestAndClamps)
{
    // The second texel lies above 1, which a float format must keep and a normalized one would
    // clamp.
    const std::vector<float> data{0.5f, 0.25f, 1.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    Kavren::Texture2D texture("plain");
    // A depth of 7 is passed on purpose: a 2-D texture disregards it and reports 1, as the next
    // check shows.
    EXPECT_TRUE(texture.create(2, 1, 7, GL_RGBA32F_ARB, data.data(), false));
    EXPECT_EQ(texture.depth(), 1);
    EXPECT_FALSE(texture.hasMipmap());
    EXPECT_EQ(texture.internalFormat(), static_cast<GLenum>(GL_RGBA32F_ARB));
    // Creating a texture must not leave fixed-function texturing switched on for whatever is drawn
    // next.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    texture.bind();
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    // Width 0 at level 1 means that no mipmap chain was built.
    EXPECT_EQ(levelWidth(GL_TEXTURE_2D, 1), 0);
    texture.unbind();
    EXPECT_EQ(readBack(&texture), data);

    // The texture is unbound here, so the setter has to bind it itself. The filter is stored in
    // the texture object, which is why it is still there after binding again.
    texture.setTextureParameter(GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    texture.bind();
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    texture.unbind();

    // Replaces the one texel at x = 1, y = 0. Floats 4 to 7 change, and floats 0 to 3 must stay as
    // they were.
    const std::vector<float> region{9, 8, 7, 6};
    texture.updateRegion(1, 0, 1, 1, region.data());
    EXPECT_EQ(readBack(&texture), (std::vector<float>{0.5f, 0.25f, 1.0f, 1.0f, 9, 8, 7, 6}));
}

TEST(TextureTest, WithMipmapSamplesTrilinearAndKeepsAChain)
{
    // 4 x 4 texels of four channels each; the uniform 0.5 makes the mipmap levels 0.5 as well,
    // unlike the 1.0 written later.
    std::vector<float> data(4 * 4 * 4, 0.5f);
    Kavren::Texture2D texture("mipmapped");
    glErrorPending();
    texture.create(4, 4, 1, GL_RGBA32F_ARB, data.data(), true);
    // Mipmaps are generated once the image exists: before, GL calls it an error.
    EXPECT_FALSE(glErrorPending());
    texture.bind();
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL), 0);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL), 1000);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    // The chain halves the side each time, 4 to 2 to 1, so level 2 is the last one.
    EXPECT_EQ(levelWidth(GL_TEXTURE_2D, 1), 2);
    EXPECT_EQ(levelWidth(GL_TEXTURE_2D, 2), 1);
    texture.unbind();

    // Render targets change level 0 behind the texture's back; the chain
    // follows after generateMipmap.
    std::fill(data.begin(), data.end(), 1.0f);
    texture.bind();
    // Switches off automatic regeneration. With it on, the upload below would refresh the chain by
    // itself, and the level 2 check would pass even if generateMipmap did nothing.
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_RGBA, GL_FLOAT, data.data());
    texture.unbind();
    // Makes another texture unit active to show that generateMipmap selects unit 0 itself. It
    // leaves that unit active with the texture bound, as the queries below expect.
    glActiveTexture(GL_TEXTURE2);
    texture.generateMipmap();
    EXPECT_FALSE(glErrorPending());
    GLint active = 0;
    GLint bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ(static_cast<GLuint>(bound), texture.id());
    // Level 2 is a single texel, so four floats hold it. It reads 1.0 when the chain was rebuilt
    // from the new level 0 and 0.5 when it is stale.
    float level2[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RGBA, GL_FLOAT, level2);
    EXPECT_EQ(level2[0], 1.0f);
    texture.unbind();
}

TEST(TextureTest, ArrayTexturesFilterLinearAndHoldEveryLayer)
{
    // Two texels wide, one high, three layers, four channels: 24 floats. Each holds its own index,
    // so a texel or layer in the wrong place shows up in the comparison.
    std::vector<float> data(2 * 1 * 3 * 4);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<float>(i);
    Kavren::TextureArray texture("layers");
    texture.create(2, 1, 3, GL_RGBA32F_ARB, data.data(), false);
    EXPECT_EQ(texture.depth(), 3);
    // The array is still bound after create, and the parameter queries below depend on that
    // because they ask about the bound texture.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY_EXT, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), texture.id());
    // Without mipmaps an array filters linearly, whereas a 2-D texture created the same way
    // samples the nearest texel.
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(readBack(&texture), data);

    Kavren::TextureArray mipmapped("layersMipmapped");
    // No data is passed: the chain is built over storage alone. A side of 2 leaves a width of 1 at
    // level 1.
    mipmapped.create(2, 2, 2, GL_RGBA32F_ARB, nullptr, true);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    mipmapped.generateMipmap();
    EXPECT_EQ(levelWidth(GL_TEXTURE_2D_ARRAY_EXT, 1), 1);
    mipmapped.unbind();
}

TEST(TextureTest, CubesAreRegisteredWithoutStorageAndCanBeGivenFaces)
{
    // The registry hands out a cube that has a GL name but no face images, hence the width of 0 at
    // level 0 below.
    Kavren::TextureCube* cube = TextureRegistry::instance().createTextureCube("textureTest.cube", "ignored", true);
    ASSERT_EQ(TextureRegistry::instance().find("textureTest.cube"), cube);
    cube->bind();
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), cube->id());
    EXPECT_EQ(levelWidth(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0), 0);
    cube->unbind();

    // Six faces of one RGBA texel each, numbered through, so face f starts at value 4f. GL orders
    // the faces +X, -X, +Y, -Y, +Z, -Z; the last one is number 5 and starts at 20.
    std::vector<float> faces(6 * 4);
    for (std::size_t i = 0; i < faces.size(); ++i)
        faces[i] = static_cast<float>(i);
    Kavren::TextureCube own("ownCube");
    const auto output = captureOutput([&] {
        own.create(1, 1, 1, GL_RGBA32F_ARB, faces.data(), false);
        Kavren::checkGLError("cube", 1);
    });
    EXPECT_EQ(output.out, "");
    own.bind();
    float negativeZ[4] = {};
    glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_RGBA, GL_FLOAT, negativeZ);
    EXPECT_EQ(negativeZ[0], 20.0f);
    own.unbind();
}

TEST(TextureRegistryTest, ReplacingANameDeletesTheEarlierTexture)
{
    auto& registry = TextureRegistry::instance();
    Kavren::Texture2D* first = registry.createTexture2D("registryTest", 1, 1, GL_RGBA16F_ARB, nullptr, false);
    // The id is copied now because the registry deletes the first texture when its name is reused,
    // and the pointer must not be followed after that.
    const GLuint firstId = first->id();
    Kavren::Texture2D* second = registry.createTexture2D("registryTest", 1, 1, GL_RGBA16F_ARB, nullptr, false);
    EXPECT_EQ(registry.find("registryTest"), second);
    // Relies on the new texture getting its id while the old one still exists. If the old one were
    // deleted first, GL could hand out the same id again and this check would fail.
    EXPECT_FALSE(glIsTexture(firstId));

    // A file that cannot be read registers nothing and keeps the old entry.
    Kavren::Texture2D* missing = nullptr;
    captureOutput(
        [&] { missing = registry.createTexture2DFromFile("registryTest", "/no/such.png", GL_RGBA16F_ARB, false); });
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(registry.find("registryTest"), second);

    registry.createTexture2D("", 1, 1, GL_RGBA16F_ARB, nullptr, false);
    EXPECT_EQ(registry.find(""), nullptr);
    EXPECT_EQ(registry.find("never"), nullptr);
}

TEST(ImageReaderTest, OnePixelWideImageKeepsItsBottomRowFirst)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    QImage image(1, 2, QImage::Format_ARGB32);
    // QImage counts rows from the top, so this red pixel is the upper one and ends up last, in
    // texels[1].
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(0, 1, qRgba(0, 51, 255, 102));
    FloatImage floats;
    ASSERT_TRUE(Kavren::readQImage(image, floats));
    EXPECT_EQ(floats.width, 1);
    EXPECT_EQ(floats.height, 2);
    ASSERT_EQ(floats.texels.size(), 2u);
    EXPECT_EQ(floats.texels[1], Vec4f(1, 0, 0, 1));
    // Bytes are divided by 255, so 51 gives 0.2 and 102 gives 0.4. The colour is not multiplied by
    // the alpha.
    EXPECT_EQ(floats.texels[0], Vec4f(0, 0.2f, 1, 0.4f));

    // The same image from a file becomes a texture in that order.
    ASSERT_TRUE(image.save("column.png"));
    Kavren::Texture2D* texture =
        TextureRegistry::instance().createTexture2DFromFile("imageTest.column", "column.png", GL_RGBA32F_ARB, false);
    ASSERT_NE(texture, nullptr);
    // Exact equality is possible because the 32-bit float format stores the values unrounded.
    EXPECT_EQ(readBack(texture), (std::vector<float>{0, 0.2f, 1, 0.4f, 1, 0, 0, 1}));
}

TEST(ImageReaderTest, ImagesQtCannotReadAreFailures)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // The suffix promises a PNG but the content cannot be decoded; absent.jpg below covers a file
    // that does not exist at all.
    dir.write("broken.png", "not a png at all");
    FloatImage floats;
    EXPECT_FALSE(Kavren::readQImage(QImage(), floats));
    EXPECT_FALSE(Kavren::readImageFile("broken.png", floats));
    EXPECT_FALSE(Kavren::readImageFile("absent.jpg", floats));
    EXPECT_FALSE(floats.load("broken.png"));
    EXPECT_EQ(
        TextureRegistry::instance().createTexture2DFromFile("imageTest.broken", "broken.png", GL_RGBA16F_ARB, false),
        nullptr);
    EXPECT_EQ(TextureRegistry::instance().find("imageTest.broken"), nullptr);
}

TEST(ImageReaderTest, ImagesTooLargeToConvertAreRefused)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // 200 kB on disk, 40000 x 40000 texels: 25.6 GB as float RGBA.
    writeMonoPng("huge.png", 40000, 40000);
    FloatImage floats;
    // The refusal is a false return and a message, not an exception or a failed allocation, and
    // the image stays empty.
    auto output = captureOutput([&] { EXPECT_FALSE(Kavren::readImageFile("huge.png", floats)); });
    EXPECT_EQ(output.out, "image too large: 40000 x 40000 (at most 16384 texels a side and 67108864 texels)\n");
    EXPECT_EQ(floats.texels.size(), 0u);

    // Both sides within bounds, too many texels all the same.
    const QImage many(8193, 8193, QImage::Format_Mono);
    // 8193 squared is 67125249 texels, 16385 more than the limit of 67108864, which is 8192
    // squared. The pixels were never set, which does not matter because the picture is refused.
    // One bit per pixel keeps it to about 8 MB.
    output = captureOutput([&] { EXPECT_FALSE(Kavren::readQImage(many, floats)); });
    EXPECT_EQ(output.out, "image too large: 8193 x 8193 (at most 16384 texels a side and 67108864 texels)\n");
    // One texel over the limit for a side and far below the limit for the total, so it is the side
    // check that has to catch this one.
    const QImage wide(16385, 1, QImage::Format_Mono);
    output = captureOutput([&] { EXPECT_FALSE(Kavren::readQImage(wide, floats)); });
    EXPECT_NE(output.out.find("16385 x 1"), std::string::npos);

    // A modest one-bit file still reads.
    writeMonoPng("small.png", 3, 2);
    ASSERT_TRUE(Kavren::readImageFile("small.png", floats));
    EXPECT_EQ(floats.texels.size(), 6u);
    // A zero bit reads as black, and a picture without an alpha channel becomes opaque.
    EXPECT_EQ(floats.texels[5], Vec4f(0, 0, 0, 1));
}

TEST(PfmTest, OneChannelFileRepeatsEachValue)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // "Pf" marks one channel and the negative scale little-endian data. Values outside 0 to 1 must
    // come through unclamped, and the rows keep the order they have in the file.
    dir.write("grey.pfm", pfmBytes("Pf\n2 2\n-1\n", {0.5f, 1.5f, -2.0f, 8.0f}, false));
    FloatImage image;
    ASSERT_TRUE(Kavren::readPFM("grey.pfm", image));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.texels, (std::vector<Vec4f>{Vec4f(0.5f, 0.5f, 0.5f, 1), Vec4f(1.5f, 1.5f, 1.5f, 1),
                                                Vec4f(-2, -2, -2, 1), Vec4f(8, 8, 8, 1)}));
}

TEST(PfmTest, ShortDataLeavesBlackOpaqueTexels)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // Two texels of three channels need 24 bytes, but the file has four floats and two stray
    // bytes, 18 in all. The incomplete fifth value is dropped, and what is missing becomes 0 with
    // alpha 1. The positive scale means big-endian data.
    dir.write("short.pfm", pfmBytes("PF\n2 1\n1.0\n", {1, 2, 3, 4}, true) + "xy");
    FloatImage image;
    ASSERT_TRUE(Kavren::readPFM("short.pfm", image));
    EXPECT_EQ(image.texels, (std::vector<Vec4f>{Vec4f(1, 2, 3, 1), Vec4f(4, 0, 0, 1)}));
}

TEST(PfmTest, HeaderVariants)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    FloatImage image;
    // Comments before the size; Windows line ends.
    dir.write("comment.pfm", pfmBytes("PF\n# made 9 9 by hand\n1 1\n-1\n", {1, 2, 3}, false));
    // The comment holds "9 9" as bait: a reader that did not skip it would take that for the size.
    ASSERT_TRUE(Kavren::readPFM("comment.pfm", image));
    EXPECT_EQ(image.texels, std::vector<Vec4f>{Vec4f(1, 2, 3, 1)});
    // Both characters of the last line end belong to the header. Taking just one of them would
    // shift the floats by a byte.
    dir.write("crlf.pfm", pfmBytes("PF\r\n1 1\r\n-1\r\n", {4, 5, 6}, false));
    ASSERT_TRUE(Kavren::readPFM("crlf.pfm", image));
    EXPECT_EQ(image.texels, std::vector<Vec4f>{Vec4f(4, 5, 6, 1)});

    // A first value whose first byte is a line feed belongs to the data.
    float tricky;
    // Written little-endian, this is 0a 00 80 3f, a value just above 1 whose first byte is a line
    // feed. A reader that skipped all white space after the scale would swallow that byte.
    const std::uint32_t bits = 0x3f80000a;
    std::memcpy(&tricky, &bits, 4);
    dir.write("linefeed.pfm", pfmBytes("Pf\n1 1\n-1.0\n", {tricky}, false));
    ASSERT_TRUE(Kavren::readPFM("linefeed.pfm", image));
    EXPECT_EQ(image.texels, std::vector<Vec4f>{Vec4f(tricky, tricky, tricky, 1)});

    // Upper-case suffix goes through the PFM reader too.
    dir.write("UPPER.PFM", pfmBytes("Pf\n1 1\n-1\n", {0.75f}, false));
    ASSERT_TRUE(Kavren::readImageFile("UPPER.PFM", image));
    EXPECT_EQ(image.texels, std::vector<Vec4f>{Vec4f(0.75f, 0.75f, 0.75f, 1)});
}

TEST(PfmTest, UnusableHeadersAndFilesAreFailuresWithoutHugeAllocations)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // 48 bytes of data, far fewer than the large sizes below claim, so memory must not be reserved
    // on the strength of the header.
    const std::vector<float> data(12, 1.0f);
    // The sizes are picked to overflow: 65536 squared is 2 to the power 32 and 4294967296 squared
    // is 2 to the power 64, so the products wrap to 0 in 32 and 64 bits, and 3000000000 does not
    // fit a signed 32-bit int. The "tenBytes" file ends right after its header. Data cut short is
    // accepted elsewhere, but no data at all is a failure.
    const std::pair<const char*, std::string> cases[] = {
        {"huge", pfmBytes("PF\n100000 100000\n-1\n", data, false)},
        {"wraps32", pfmBytes("PF\n65536 65536\n-1\n", data, false)},
        {"wraps64", pfmBytes("PF\n4294967296 4294967296\n-1\n", data, false)},
        {"beyondInt", pfmBytes("PF\n3000000000 1\n-1\n", data, false)},
        {"zeroWidth", pfmBytes("PF\n0 2\n-1\n", data, false)},
        {"zeroHeight", pfmBytes("PF\n2 0\n-1\n", data, false)},
        {"tenBytes", "PF\n1 1\n-1\n"},
        {"notPfm", pfmBytes("QF\n1 1\n-1\n", data, false)},
    };
    for (const auto& c : cases) {
        dir.write(std::string(c.first) + ".pfm", c.second);
        FloatImage image;
        EXPECT_FALSE(Kavren::readPFM(std::string(c.first) + ".pfm", image)) << c.first;
        EXPECT_EQ(image.texels.size(), 0u) << c.first;
    }
    // Makes a folder that carries a PFM file name. Some systems let a folder be opened like a
    // file, so the failure may not appear before the read.
    dir.write("folder.pfm/inside.txt", "x");
    FloatImage image;
    EXPECT_FALSE(Kavren::readPFM("folder.pfm", image));
    EXPECT_FALSE(Kavren::readPFM("absent.pfm", image));
    Kavren::File file;
    EXPECT_FALSE(file.read("folder.pfm"));
    EXPECT_EQ(file.size(), 0);
    EXPECT_EQ(file.data(), nullptr);
}

namespace {

// One run of an outside converter. The command is passed to the shell as it stands, with its file
// names already in it, and has to produce out.pfm.
struct ProgramCase {
    const char* name;
    const char* command; // %s: input, output
    bool colour;
};

// A 3 x 2 picture with distinct values; PFM keeps its bottom row first.
const char* const greyInput = "P2\n3 2\n255\n0 51 102\n153 204 255\n";
// PNM text lists the top row first, the reverse of what the PFM reader returns.
const char* const colourInput = "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n10 20 30  40 50 60  70 80 90\n";

} // namespace

// Needs pamtopfm and ImageMagick's convert on the search path: a missing program makes the command
// fail, and the test with it.
TEST(PfmTest, FilesWrittenByNetpbmAndImageMagickReadToTheirValues)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("grey.pgm", greyInput);
    dir.write("colour.ppm", colourInput);
    const ProgramCase cases[] = {
        {"pamtopfm big grey", "pamtopfm -endian=big grey.pgm > out.pfm", false},
        {"pamtopfm little grey", "pamtopfm -endian=little grey.pgm > out.pfm", false},
        {"pamtopfm big colour", "pamtopfm -endian=big colour.ppm > out.pfm", true},
        {"pamtopfm little colour", "pamtopfm -endian=little colour.ppm > out.pfm", true},
        {"convert MSB grey", "convert grey.pgm -endian MSB out.pfm", false},
        {"convert LSB grey", "convert grey.pgm -endian LSB out.pfm", false},
        {"convert MSB colour", "convert colour.ppm -endian MSB out.pfm", true},
        {"convert LSB colour", "convert colour.ppm -endian LSB out.pfm", true},
    };
    const int grey[2][3] = {{0, 51, 102}, {153, 204, 255}};
    const int colour[2][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}};
    for (const ProgramCase& c : cases) {
        // Removes the result of the case before, so that a converter that writes nothing cannot
        // pass on an old file.
        std::remove("out.pfm");
        ASSERT_TRUE(run(std::string(c.command) + " 2>/dev/null")) << c.name;
        const std::string bytes = Kavren::Test::readFile("out.pfm");
        // Makes sure the converter chose the channel count this case is about before the values
        // are compared.
        ASSERT_EQ(bytes.substr(0, 2), c.colour ? "PF" : "Pf") << c.name;
        FloatImage image;
        ASSERT_TRUE(Kavren::readPFM("out.pfm", image)) << c.name;
        ASSERT_EQ(image.width, 3) << c.name;
        ASSERT_EQ(image.height, 2) << c.name;
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 3; ++column) {
                const Vec4f& texel = image.texels[static_cast<std::size_t>(row * 3 + column)];
                // Turns the bottom-first row into a row of the source picture: texel row 0 is
                // picture row 1, so the first grey texel is expected to be 153 / 255 = 0.6.
                const int sourceRow = 1 - row;
                for (int k = 0; k < 3; ++k) {
                    const int expected = c.colour ? colour[sourceRow][column][k] : grey[sourceRow][column];
                    // The converters do their own division by 255, so the last bits may differ.
                    EXPECT_NEAR(texel[k], expected / 255.0f, 1e-6f) << c.name << " texel " << row << "," << column;
                }
                EXPECT_EQ(texel.w, 1.0f);
            }
    }
}

TEST(TexelReadBackTest, OnlyA2DTextureOfTheSizeAskedIsRead)
{
    auto& registry = TextureRegistry::instance();
    const std::vector<float> texels = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    registry.createTexture2D("readBack.plain", 2, 1, GL_RGBA32F_ARB, texels.data(), false);
    registry.createTextureArray("readBack.layers", 2, 1, 4, GL_RGBA32F_ARB, nullptr, false);
    registry.createTextureCube("readBack.cube", "ignored", false);
    Kavren::TexelImage image;
    std::string error;
    // Called without a size, the function takes the texture as it is. With a size, as in the call
    // with 2 and 1 below, the texture must match it.
    ASSERT_TRUE(Kavren::readTexture2D("readBack.plain", image, error)) << error;
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.rgba, texels);
    EXPECT_TRUE(Kavren::readTexture2D("readBack.plain", image, error, 2, 1)) << error;

    const struct {
        const char* name;
        int width, height;
        const char* error;
    } refused[] = {
        {"readBack.none", 0, 0, "no texture readBack.none"},
        // An array holds four layers of this size: reading it as one image
        // would write past the image.
        {"readBack.layers", 0, 0, "readBack.layers is a texture array, not a 2-D texture"},
        {"readBack.cube", 0, 0, "readBack.cube is a cube map, not a 2-D texture"},
        {"readBack.plain", 4, 1, "readBack.plain is 2 x 1, not 4 x 1"},
    };
    for (const auto& r : refused) {
        // The width of 7 is a marker: a refused read must leave the caller's image as it was and
        // report through the error text alone.
        Kavren::TexelImage untouched;
        untouched.width = 7;
        EXPECT_FALSE(Kavren::readTexture2D(r.name, untouched, error, r.width, r.height)) << r.name;
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(untouched.width, 7);
        EXPECT_TRUE(untouched.rgba.empty());
    }
}
