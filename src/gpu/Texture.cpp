#include <GL/glew.h>

#include "gpu/Texture.h"
#include "platform/Files.h"
#include "platform/Numbers.h"

#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>
#include <utility>

namespace Kavren {

namespace {

struct FormatEntry {
    const char* name;
    GLenum internalFormat;
    GLenum pixelFormat;
    // Integer formats take no float data: GL wants an integer pixel format
    // and type, so their texels are converted on the way in and out.
    GLenum integerType;
};

// The integer names use the matching *_INTEGER pixel format, the only kind
// GL accepts with them; the depth names use GL_DEPTH_COMPONENT.
const FormatEntry formats[] = {
    {"GL_ALPHA", GL_ALPHA, GL_ALPHA, 0},
    {"GL_ALPHA8", GL_ALPHA8, GL_ALPHA, 0},
    {"GL_ALPHA16", GL_ALPHA16, GL_ALPHA, 0},
    {"GL_ALPHA16F_ARB", GL_ALPHA16F_ARB, GL_ALPHA, 0},
    {"GL_ALPHA32F_ARB", GL_ALPHA32F_ARB, GL_ALPHA, 0},
    {"GL_ALPHA16I_EXT", GL_ALPHA16I_EXT, GL_ALPHA_INTEGER_EXT, GL_INT},
    {"GL_ALPHA16UI_EXT", GL_ALPHA16UI_EXT, GL_ALPHA_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_ALPHA32I_EXT", GL_ALPHA32I_EXT, GL_ALPHA_INTEGER_EXT, GL_INT},
    {"GL_ALPHA32UI_EXT", GL_ALPHA32UI_EXT, GL_ALPHA_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_LUMINANCE", GL_LUMINANCE, GL_LUMINANCE, 0},
    {"GL_LUMINANCE8", GL_LUMINANCE8, GL_LUMINANCE, 0},
    {"GL_LUMINANCE16", GL_LUMINANCE16, GL_LUMINANCE, 0},
    {"GL_LUMINANCE16F_ARB", GL_LUMINANCE16F_ARB, GL_LUMINANCE, 0},
    {"GL_LUMINANCE32F_ARB", GL_LUMINANCE32F_ARB, GL_LUMINANCE, 0},
    {"GL_LUMINANCE16I_EXT", GL_LUMINANCE16I_EXT, GL_LUMINANCE_INTEGER_EXT, GL_INT},
    {"GL_LUMINANCE16UI_EXT", GL_LUMINANCE16UI_EXT, GL_LUMINANCE_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_LUMINANCE32I_EXT", GL_LUMINANCE32I_EXT, GL_LUMINANCE_INTEGER_EXT, GL_INT},
    {"GL_LUMINANCE32UI_EXT", GL_LUMINANCE32UI_EXT, GL_LUMINANCE_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_DEPTH_COMPONENT16", GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, 0},
    {"GL_DEPTH_COMPONENT24", GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, 0},
    {"GL_DEPTH_COMPONENT32", GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, 0},
    {"GL_LUMINANCE_ALPHA", GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 0},
    {"GL_LUMINANCE8_ALPHA8", GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, 0},
    {"GL_LUMINANCE16_ALPHA16", GL_LUMINANCE16_ALPHA16, GL_LUMINANCE_ALPHA, 0},
    {"GL_LUMINANCE_ALPHA16F_ARB", GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA, 0},
    {"GL_LUMINANCE_ALPHA32F_ARB", GL_LUMINANCE_ALPHA32F_ARB, GL_LUMINANCE_ALPHA, 0},
    {"GL_LUMINANCE_ALPHA16I_EXT", GL_LUMINANCE_ALPHA16I_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_INT},
    {"GL_LUMINANCE_ALPHA16UI_EXT", GL_LUMINANCE_ALPHA16UI_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_LUMINANCE_ALPHA32I_EXT", GL_LUMINANCE_ALPHA32I_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_INT},
    {"GL_LUMINANCE_ALPHA32UI_EXT", GL_LUMINANCE_ALPHA32UI_EXT, GL_LUMINANCE_ALPHA_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_RGB", GL_RGB, GL_RGB, 0},
    {"GL_RGB8", GL_RGB8, GL_RGB, 0},
    {"GL_RGB16F_ARB", GL_RGB16F_ARB, GL_RGB, 0},
    {"GL_RGB32F_ARB", GL_RGB32F_ARB, GL_RGB, 0},
    {"GL_RGB16I_EXT", GL_RGB16I_EXT, GL_RGB_INTEGER_EXT, GL_INT},
    {"GL_RGB16UI_EXT", GL_RGB16UI_EXT, GL_RGB_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_RGB32I_EXT", GL_RGB32I_EXT, GL_RGB_INTEGER_EXT, GL_INT},
    {"GL_RGB32UI_EXT", GL_RGB32UI_EXT, GL_RGB_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_RGBA", GL_RGBA, GL_RGBA, 0},
    {"GL_RGBA8", GL_RGBA8, GL_RGBA, 0},
    {"GL_RGBA16F_ARB", GL_RGBA16F_ARB, GL_RGBA, 0},
    {"GL_RGBA32F_ARB", GL_RGBA32F_ARB, GL_RGBA, 0},
    {"GL_RGBA16I_EXT", GL_RGBA16I_EXT, GL_RGBA_INTEGER_EXT, GL_INT},
    {"GL_RGBA16UI_EXT", GL_RGBA16UI_EXT, GL_RGBA_INTEGER_EXT, GL_UNSIGNED_INT},
    {"GL_RGBA32I_EXT", GL_RGBA32I_EXT, GL_RGBA_INTEGER_EXT, GL_INT},
    {"GL_RGBA32UI_EXT", GL_RGBA32UI_EXT, GL_RGBA_INTEGER_EXT, GL_UNSIGNED_INT},
};

const FormatEntry* formatEntry(GLenum internalFormat)
{
    for (const FormatEntry& entry : formats)
        if (entry.internalFormat == internalFormat)
            return &entry;
    return nullptr;
}

int componentsOf(GLenum pixelFormat)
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

// Bytes GL keeps per texel of a format (depth 24 is stored in four).
long long bytesPerTexel(GLenum internalFormat)
{
    const FormatEntry* entry = formatEntry(internalFormat);
    if (!entry)
        return 16;
    const long long components = entry->pixelFormat == GL_DEPTH_COMPONENT ? 1 : componentsOf(entry->pixelFormat);
    const std::string name = entry->name;
    const long long bytes = name.find("32") != std::string::npos || name.find("24") != std::string::npos ? 4
                            : name.find("16") != std::string::npos                                       ? 2
                                                                                                         : 1;
    return components * bytes;
}

// Storage beyond this per texture is refused before GL sees it: a 16384 x
// 16384 RGBA32F texture is within the driver's size limit and 4 GiB.
const long long storageBound = 1LL << 30;

// Sizes beyond the driver's limits never reach GL: some drivers take them
// down with the whole process instead of raising an error. Says which limit
// a texture passes, on standard output; the texture then stays without
// storage, as one GL refused.
bool withinLimits(const std::string& name, GLenum sizeLimit, const char* sizeLimitName, int w, int h, int layers,
                  GLenum format)
{
    auto exceeds = [&](const std::string& what) {
        std::printf("texture %s of %d x %d x %d exceeds %s\n", name.c_str(), w, h, layers, what.c_str());
        std::fflush(stdout);
        return false;
    };
    // Without a current context nothing answers (and nothing is created).
    GLint largest = 0;
    glGetIntegerv(sizeLimit, &largest);
    if (largest > 0 && (w > largest || h > largest))
        return exceeds(std::string(sizeLimitName) + " " + std::to_string(largest));
    if (layers > 1) {
        GLint largestLayers = 0;
        glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS_EXT, &largestLayers);
        if (largestLayers > 0 && layers > largestLayers)
            return exceeds("GL_MAX_ARRAY_TEXTURE_LAYERS " + std::to_string(largestLayers));
    }
    if (w > 0 && h > 0 && layers > 0) {
        const long long bytes = static_cast<long long>(w) * h * layers * bytesPerTexel(format);
        if (bytes > storageBound)
            return exceeds("the bound of " + std::to_string(storageBound) + " bytes per texture (" +
                           std::to_string(bytes) + " bytes)");
    }
    return true;
}

// The texel data as GL takes it for the format: the float data itself, or
// for integer formats the same values converted to 32-bit integers (an
// integer format needs an integer type even when there is no data).
class PixelData {
public:
    PixelData(GLenum internalFormat, long long texels, const float* data)
        : format(pixelFormatOf(internalFormat))
        , pixels(data)
    {
        const FormatEntry* entry = formatEntry(internalFormat);
        if (!entry || entry->integerType == 0)
            return;
        type = entry->integerType;
        if (!data)
            return;
        integers.resize(static_cast<std::size_t>(texels * componentsOf(format)));
        for (std::size_t i = 0; i < integers.size(); ++i)
            integers[i] = type == GL_INT ? static_cast<std::int32_t>(data[i])
                                         : static_cast<std::int32_t>(static_cast<std::uint32_t>(data[i]));
        pixels = integers.data();
    }

    GLenum format;
    GLenum type = GL_FLOAT;
    const void* pixels;

private:
    std::vector<std::int32_t> integers;
};

// Reads level 0 as RGBA floats whatever the format, so integer and depth
// textures read back too (GL refuses RGBA float reads of those).
void readLevelZero(GLenum target, GLenum internalFormat, long long texels, float* buffer)
{
    const FormatEntry* entry = formatEntry(internalFormat);
    if (entry && entry->integerType != 0) {
        std::vector<std::int32_t> values(static_cast<std::size_t>(texels * 4));
        glGetTexImage(target, 0, GL_RGBA_INTEGER_EXT, entry->integerType, values.data());
        for (std::size_t i = 0; i < values.size(); ++i)
            buffer[i] = entry->integerType == GL_INT ? static_cast<float>(values[i])
                                                     : static_cast<float>(static_cast<std::uint32_t>(values[i]));
    } else if (entry && entry->pixelFormat == GL_DEPTH_COMPONENT) {
        std::vector<float> depths(static_cast<std::size_t>(texels));
        glGetTexImage(target, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
        for (std::size_t i = 0; i < depths.size(); ++i) {
            buffer[4 * i] = buffer[4 * i + 1] = buffer[4 * i + 2] = depths[i];
            buffer[4 * i + 3] = 1.0f;
        }
    } else {
        glGetTexImage(target, 0, GL_RGBA, GL_FLOAT, buffer);
    }
}

// Images are converted to float RGBA (16 bytes a texel) before upload; beyond
// GL's usual largest side, or 64 M texels (1 GiB as floats), the conversion
// would exhaust memory for a texture no driver here could hold.
const int maxImageSide = 16384;
const long long maxImageTexels = 1LL << 26;

bool imageSizeAcceptable(long long width, long long height)
{
    if (width <= maxImageSide && height <= maxImageSide && width * height <= maxImageTexels)
        return true;
    std::cout << "image too large: " << width << " x " << height << " (at most " << maxImageSide
              << " texels a side and " << maxImageTexels << " texels)" << std::endl;
    return false;
}

std::string lowerSuffix(const std::string& path)
{
    std::string suffix = path.size() >= 3 ? path.substr(path.size() - 3) : path;
    for (char& c : suffix)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix;
}

} // namespace

GLenum internalFormatFromName(const std::string& name)
{
    for (const FormatEntry& entry : formats)
        if (name == entry.name)
            return entry.internalFormat;
    std::cout << "Unknow internal Format " << name << std::endl;
    return 0;
}

std::string internalFormatName(GLenum internalFormat)
{
    const FormatEntry* entry = formatEntry(internalFormat);
    return entry ? entry->name : std::to_string(internalFormat);
}

GLenum pixelFormatOf(GLenum internalFormat)
{
    if (const FormatEntry* entry = formatEntry(internalFormat))
        return entry->pixelFormat;
    std::cout << "internal Format Unknow Format" << internalFormat << std::endl;
    return 0;
}

File::~File() { delete[] m_data; }

bool File::read(const std::string& path)
{
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    // fopen succeeds on a directory here and its size reads as huge.
    if (!Platform::isRegularFile(path))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (length < 0 || length >= INT_MAX) {
        std::fclose(file);
        return false;
    }
    m_data = new char[static_cast<std::size_t>(length) + 1];
    const std::size_t count = std::fread(m_data, 1, static_cast<std::size_t>(length), file);
    std::fclose(file);
    m_data[count] = '\0';
    m_size = static_cast<int>(count);
    return true;
}

bool readQImage(const QImage& image, FloatImage& out)
{
    // A null image is one Qt could not read: no texture may come of it.
    if (image.isNull())
        return false;
    if (!imageSizeAcceptable(image.width(), image.height()))
        return false;
    const int width = image.width();
    const int height = image.height();
    out.width = width;
    out.height = height;
    out.texels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Vec4f());
    for (int i = 0; i < height; ++i) {
        Vec4f* row = &out.texels[static_cast<std::size_t>(height - i - 1) * static_cast<std::size_t>(width)];
        for (int j = 0; j < width; ++j) {
            const QRgb pixel = image.pixel(j, i);
            row[j] = Vec4f(static_cast<float>(qRed(pixel) / 255.0), static_cast<float>(qGreen(pixel) / 255.0),
                           static_cast<float>(qBlue(pixel) / 255.0), static_cast<float>(qAlpha(pixel) / 255.0));
        }
    }
    return true;
}

namespace {

bool isPfmDigit(char c) { return c >= '0' && c <= '9'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// A size run parsed as an integer; 1 when it holds no number, -1 when the
// number does not fit an int (the header is then unusable).
long long parseSize(const char* begin, const char* end)
{
    const std::string run(begin, end);
    char* stop = nullptr;
    const long long value = std::strtoll(run.c_str(), &stop, 10);
    if (stop == run.c_str())
        return 1;
    if (value > INT_MAX || value < INT_MIN)
        return -1;
    return value;
}

} // namespace

bool readPFM(const std::string& path, FloatImage& out)
{
    File file;
    if (!file.read(path))
        return false;
    const char* data = file.data();
    const std::size_t size = static_cast<std::size_t>(file.size());
    if (size <= 10 || data[0] != 'P')
        return false;
    const int channels = data[1] == 'f' ? 1 : 3;

    std::size_t i = 2;
    while (i < size && !isPfmDigit(data[i])) {
        if (data[i] == '#')
            while (i < size && data[i] != '\n')
                ++i;
        else
            ++i;
    }
    std::size_t start = i;
    while (i < size && isPfmDigit(data[i]))
        ++i;
    const long long width = parseSize(data + start, data + i);
    start = i;
    while (i < size && (isPfmDigit(data[i]) || data[i] == ' ' || data[i] == '\t'))
        ++i;
    const long long height = parseSize(data + start, data + i);

    while (i < size && isLineBreak(data[i]))
        ++i;
    start = i;
    while (i < size && !isLineBreak(data[i]))
        ++i;
    const std::string scaleText(data + start, data + i);
    float scale = 1.0f;
    Platform::parseFloat(scaleText.c_str(), scale);
    // Exactly one line end ("\n", "\r\n" or "\r") closes the header: a data
    // byte that happens to be 10 or 13 belongs to the first value.
    if (i < size && data[i] == '\r')
        ++i;
    if (i < size && data[i] == '\n')
        ++i;

    // A header may claim more texels than its data holds (those stay zero),
    // but not more texels than the file has bytes: that bounds what a header
    // can make us allocate by the size of the file itself.
    if (width <= 0 || height <= 0 || width * height > static_cast<long long>(size)) {
        if (width * height > static_cast<long long>(size))
            std::cout << path << ": PFM header claims " << width << " x " << height
                      << " pixels, more than the file can hold" << std::endl;
        return false;
    }

    const std::size_t texelCount = static_cast<std::size_t>(width * height);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.texels.assign(texelCount, Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    const bool bigEndian = scale > 0.0f;
    const std::size_t valueCount = texelCount * 3;
    std::size_t stored = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    for (; size - i >= 4 && stored < valueCount; i += 4) {
        const std::uint32_t bits = bigEndian
                                       ? (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                                             (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3])
                                       : std::uint32_t(bytes[i]) | (std::uint32_t(bytes[i + 1]) << 8) |
                                             (std::uint32_t(bytes[i + 2]) << 16) | (std::uint32_t(bytes[i + 3]) << 24);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (channels == 3) {
            out.texels[stored / 3][static_cast<int>(stored % 3)] = value;
            ++stored;
        } else {
            Vec4f& texel = out.texels[stored / 3];
            texel.x = texel.y = texel.z = value;
            stored += 3;
        }
    }
    return true;
}

bool readImageFile(const std::string& path, FloatImage& out)
{
    // Qt would open a pipe and wait for a writer, and reads a folder as an
    // image it cannot decode: only regular files are images.
    if (!Platform::isRegularFile(path))
        return false;
    if (lowerSuffix(path) == "pfm")
        return readPFM(path, out);
    // The size in the file's header is checked before decoding: a small file
    // can claim an image that would not fit in memory even before conversion.
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    if (size.isValid() && !imageSizeAcceptable(size.width(), size.height()))
        return false;
    return readQImage(reader.read(), out);
}

// PFM by the path's suffix, everything else through Qt: the same rule as
// description files and the image menu, so one image reads alike everywhere.
bool FloatImage::load(const std::string& path) { return readImageFile(path, *this); }

namespace {
// GL reuses the names of deleted textures; these never repeat.
unsigned long long nextSerial = 0;
} // namespace

Texture::Texture(const std::string& name)
    : m_serial(++nextSerial)
    , m_name(name)
{
    glGenTextures(1, &m_id);
}

Texture::~Texture() { glDeleteTextures(1, &m_id); }

void Texture::setTextureParameter(GLenum target, GLenum parameter, float value)
{
    bind();
    glTexParameterf(target, parameter, value);
    unbind();
}

bool Texture2D::create(int w, int h, int, GLenum format, const float* data, bool withMipmap)
{
    m_width = w;
    m_height = h;
    m_depth = 1;
    mipmap = withMipmap;
    m_internalFormat = format;
    glEnable(GL_TEXTURE_2D);
    bind();
    if (mipmap) {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    } else {
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    if (!withinLimits(m_name, GL_MAX_TEXTURE_SIZE, "GL_MAX_TEXTURE_SIZE", w, h, 1, format)) {
        unbind();
        glDisable(GL_TEXTURE_2D);
        return false;
    }
    const PixelData pixels(format, static_cast<long long>(w) * h, data);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, pixels.format, pixels.type, pixels.pixels);
    // Generating mipmaps of a texture without a level 0 image is an error
    // the next error check would report, so the chain is built after upload.
    if (mipmap)
        glGenerateMipmap(GL_TEXTURE_2D);
    unbind();
    glDisable(GL_TEXTURE_2D);
    return true;
}

void Texture::swapStorage(Texture& other)
{
    std::swap(m_id, other.m_id);
    std::swap(m_serial, other.m_serial);
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_depth, other.m_depth);
    std::swap(mipmap, other.mipmap);
    std::swap(m_internalFormat, other.m_internalFormat);
}

int Texture::levelCount() const
{
    if (!mipmap)
        return 1;
    int levels = 1;
    for (int side = std::max(m_width, m_height); side > 1; side /= 2)
        ++levels;
    return levels;
}

int Texture::levelWidth(int level) const { return std::max(1, m_width >> std::max(0, level)); }

int Texture::levelHeight(int level) const { return std::max(1, m_height >> std::max(0, level)); }

void Texture2D::setTextureParameter(GLenum parameter, float value)
{
    Texture::setTextureParameter(GL_TEXTURE_2D, parameter, value);
}

void Texture2D::bind()
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_id);
}

void Texture2D::unbind()
{
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void Texture2D::generateMipmap()
{
    if (!mipmap)
        return;
    glEnable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_id);
    glGenerateMipmap(GL_TEXTURE_2D);
}

void Texture2D::readBack(float* buffer)
{
    bind();
    readLevelZero(GL_TEXTURE_2D, m_internalFormat, static_cast<long long>(m_width) * m_height, buffer);
    unbind();
}

void Texture2D::updateRegion(int x, int y, int w, int h, const float* data)
{
    bind();
    const PixelData pixels(m_internalFormat, static_cast<long long>(w) * h, data);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, pixels.format, pixels.type, pixels.pixels);
    unbind();
}

bool Texture2D::loadFromFile(const std::string& path, GLenum format, bool withMipmap)
{
    FloatImage image;
    if (!image.load(path))
        return false;
    return create(image.width, image.height, 1, format, image.texels.empty() ? nullptr : image.texels[0].data(),
                  withMipmap);
}

bool TextureArray::create(int w, int h, int layers, GLenum format, const float* data, bool withMipmap)
{
    m_width = w;
    m_height = h;
    m_depth = layers;
    mipmap = withMipmap;
    m_internalFormat = format;
    glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, m_id);
    glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MIN_FILTER, mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D_ARRAY_EXT, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!withinLimits(m_name, GL_MAX_TEXTURE_SIZE, "GL_MAX_TEXTURE_SIZE", w, h, layers, format))
        return false;
    const PixelData pixels(format, static_cast<long long>(w) * h * layers, data);
    glTexImage3D(GL_TEXTURE_2D_ARRAY_EXT, 0, static_cast<GLint>(format), w, h, layers, 0, pixels.format, pixels.type,
                 pixels.pixels);
    return true;
}

void TextureArray::setTextureParameter(GLenum parameter, float value)
{
    Texture::setTextureParameter(GL_TEXTURE_2D_ARRAY_EXT, parameter, value);
}

void TextureArray::bind() { glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, m_id); }

void TextureArray::unbind() { glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, 0); }

void TextureArray::generateMipmap()
{
    if (!mipmap)
        return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, m_id);
    glGenerateMipmap(GL_TEXTURE_2D_ARRAY_EXT);
}

void TextureArray::readBack(float* buffer)
{
    bind();
    readLevelZero(GL_TEXTURE_2D_ARRAY_EXT, m_internalFormat, static_cast<long long>(m_width) * m_height * m_depth,
                  buffer);
    unbind();
}

// A cube map has six square faces, not a 3D image: each face gets its own
// width x height image, taken in GL's face order (+X, -X, +Y, -Y, +Z, -Z)
// from consecutive runs of data when data is given. The registry's cube
// creation never calls this; it registers cubes without storage.
bool TextureCube::create(int w, int h, int, GLenum format, const float* data, bool withMipmap)
{
    m_width = w;
    m_height = h;
    m_depth = 6;
    mipmap = withMipmap;
    m_internalFormat = format;
    if (!withinLimits(m_name, GL_MAX_CUBE_MAP_TEXTURE_SIZE, "GL_MAX_CUBE_MAP_TEXTURE_SIZE", w, h, 6, format))
        return false;
    bind();
    const long long faceTexels = static_cast<long long>(w) * h;
    const long long faceValues = faceTexels * componentsOf(pixelFormatOf(format));
    for (int face = 0; face < 6; ++face) {
        const float* faceData = data ? data + face * faceValues : nullptr;
        const PixelData pixels(format, faceTexels, faceData);
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face), 0, static_cast<GLint>(format), w, h, 0,
                     pixels.format, pixels.type, pixels.pixels);
    }
    unbind();
    return true;
}

void TextureCube::setTextureParameter(GLenum parameter, float value)
{
    Texture::setTextureParameter(GL_TEXTURE_CUBE_MAP, parameter, value);
}

void TextureCube::bind()
{
    glEnable(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, m_id);
}

void TextureCube::unbind()
{
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glDisable(GL_TEXTURE_CUBE_MAP);
}

} // namespace Kavren
