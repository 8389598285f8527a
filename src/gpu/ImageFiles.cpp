/*
 * Moves float pictures between memory, GL textures and PFM, EXR and PNG files. The writers build
 * the complete file in memory and pass it to Platform::saveFileAtomically, so an encoding failure
 * never reaches the target path. Two row orders meet here: writePFM, writeEXR, readEXR and the
 * texture reads work from the bottom row up, while writeImageFile and the PNG code work from the
 * top row down. An image filled by readEXR therefore has to be flipped before it goes to
 * writeImageFile.
 */
#include <GL/glew.h>

#include "gpu/ImageFiles.h"

#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "platform/Files.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

namespace Kavren {

// Copies the first three floats of each pixel and drops alpha. A 2 x 2 image gives a 12-byte
// header and 2 * 2 * 3 * 4 = 48 bytes of pixels, 60 in all.
bool writePFM(const std::string& path, int width, int height, const float* rgba)
{
    if (width <= 0 || height <= 0)
        return false;
    // Large enough for any two ints: 10 digits each, with the fixed text and the final null, make
    // 31 characters.
    char header[64];
    const int headerLength = std::snprintf(header, sizeof header, "PF\n%d %d\n-1.0\n", width, height);
    std::string bytes(header, static_cast<std::size_t>(headerLength));
    bytes.reserve(bytes.size() + static_cast<std::size_t>(width) * height * 3 * sizeof(float));
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i)
        // Negative scale: little-endian floats, as this machine stores them.
        bytes.append(reinterpret_cast<const char*>(rgba + i * 4), 3 * sizeof(float));
    std::string error;
    if (!Platform::saveFileAtomically(path, bytes, &error)) {
        std::cerr << error << std::endl;
        return false;
    }
    return true;
}

namespace {

// OpenEXR's file stream does not check its last flush: the image is made in
// memory and saved as a whole.
class MemoryStream : public Imf::OStream {
public:
    MemoryStream()
        : Imf::OStream("memory")
    {
    }
    // Writes at the current position, which after a seekp may lie inside what is already there, so
    // the buffer grows only when the end passes its size. With 100 bytes held and the position at
    // 8, writing 16 replaces bytes 8 to 23 and the size stays 100.
    void write(const char c[], int n) override
    {
        const std::size_t end = at + static_cast<std::size_t>(n);
        if (end > bytes.size())
            bytes.resize(end);
        std::memcpy(&bytes[at], c, static_cast<std::size_t>(n));
        at = end;
    }
    uint64_t tellp() override { return at; }
    // Only the position moves; a later write past the end fills the gap with zeros through resize.
    void seekp(uint64_t position) override { at = static_cast<std::size_t>(position); }
    std::string bytes;

private:
    std::size_t at = 0;
};

} // namespace

bool writeEXR(const std::string& path, int width, int height, const float* rgba)
{
    if (width <= 0 || height <= 0)
        return false;
    // Declared outside the try block so that it outlives the OutputFile and holds the finished
    // bytes, offset table included, when they are saved below.
    MemoryStream stream;
    try {
        Imf::Header header(width, height);
        const char* names[4] = {"R", "G", "B", "A"};
        for (const char* name : names)
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        // The file's offset table is written when it is destroyed, inside here.
        Imf::OutputFile file(stream, header);
        Imf::FrameBuffer buffer;
        // EXR rows run from the top: start at the last row and step back.
        const std::size_t xStride = 4 * sizeof(float);
        // Slice takes unsigned strides, so the negative step is passed as its wrapped value, and
        // adding that to an address still steps back. For a width of 3 it is -48 bytes.
        const std::ptrdiff_t yStride = -static_cast<std::ptrdiff_t>(xStride) * width;
        // With 3 x 2 pixels this is rgba + 12, so the file's row 0 comes from the last row in
        // memory and its row 1 from rgba + 0.
        const float* top = rgba + static_cast<std::size_t>(height - 1) * width * 4;
        for (int c = 0; c < 4; ++c)
            buffer.insert(names[c], Imf::Slice(Imf::FLOAT, const_cast<char*>(reinterpret_cast<const char*>(top + c)),
                                               xStride, static_cast<std::size_t>(yStride)));
        file.setFrameBuffer(buffer);
        file.writePixels(height);
    } catch (const std::exception& error) {
        std::cerr << "Could not write " << path << ": " << error.what() << std::endl;
        return false;
    }
    std::string error;
    if (!Platform::saveFileAtomically(path, stream.bytes, &error)) {
        std::cerr << error << std::endl;
        return false;
    }
    return true;
}

// The image is changed only after readPixels has returned, so a file that cannot be opened or
// decoded leaves it as it was.
bool readEXR(const std::string& path, FloatImage& image)
{
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        // Both corners of the data window are inclusive, and it need not start at 0: a window from
        // x = 10 to 19 is 10 pixels wide.
        const int width = window.max.x - window.min.x + 1;
        const int height = window.max.y - window.min.y + 1;
        std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4, 0.0f);
        Imf::FrameBuffer buffer;
        const std::size_t xStride = 4 * sizeof(float);
        const std::ptrdiff_t yStride = -static_cast<std::ptrdiff_t>(xStride) * width;
        // Addressed by (x, y) of the data window, rows stored bottom-up.
        float* base = rgba.data() + static_cast<std::size_t>(height - 1) * width * 4;
        // OpenEXR adds x * xStride + y * yStride to this pointer using window coordinates, so the
        // window's corner is subtracted first. For a window from (10, 5) to (13, 6), pixel (10, 5)
        // lands on base and pixel (10, 6) lands 64 bytes before it, at the start of rgba.
        char* origin = reinterpret_cast<char*>(base) - window.min.x * static_cast<std::ptrdiff_t>(xStride) -
                       window.min.y * yStride;
        const char* names[4] = {"R", "G", "B", "A"};
        // The last argument fills a channel the file lacks: colours become 0 and alpha becomes 1,
        // so an RGB file reads as opaque.
        for (int c = 0; c < 4; ++c)
            buffer.insert(names[c], Imf::Slice(Imf::FLOAT, origin + c * sizeof(float), xStride,
                                               static_cast<std::size_t>(yStride), 1, 1, c == 3 ? 1.0 : 0.0));
        file.setFrameBuffer(buffer);
        file.readPixels(window.min.y, window.max.y);
        image.width = width;
        image.height = height;
        image.texels.resize(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < image.texels.size(); ++i)
            image.texels[i] = Vec4f(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]);
    } catch (const std::exception& error) {
        std::cerr << "Could not read " << path << ": " << error.what() << std::endl;
        return false;
    }
    return true;
}

// Cube maps and textures without a size are refused before any GL call, and rgba is replaced only
// on success.
bool readTexels(Texture& texture, std::vector<float>& rgba)
{
    const int width = texture.width();
    const int height = texture.height();
    // A depth of 0 counts as one layer, so the buffer size below is never zero.
    const int layers = std::max(1, texture.depth());
    if (width <= 0 || height <= 0 || dynamic_cast<TextureCube*>(&texture))
        return false;
    // The state is taken before readBack, which is free to change it, and put back once the texels
    // are in memory.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    GLint bound2D = 0;
    GLint boundArray = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound2D);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY_EXT, &boundArray);
    const GLboolean enabled2D = glIsEnabled(GL_TEXTURE_2D);
    std::vector<float> all(static_cast<std::size_t>(width) * height * layers * 4, 0.0f);
    texture.readBack(all.data());
    // The buffer was sized for all layers; cutting it keeps the front, which is layer 0. A 4 x 4
    // array of 3 layers goes from 192 floats to 64.
    all.resize(static_cast<std::size_t>(width) * height * 4);
    rgba.swap(all);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound2D));
    glBindTexture(GL_TEXTURE_2D_ARRAY_EXT, static_cast<GLuint>(boundArray));
    if (enabled2D)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
    glActiveTexture(static_cast<GLenum>(active));
    return true;
}

bool readTexel(Texture& texture, int x, int y, float rgba[4])
{
    // Coordinates are checked first because glReadPixels gives undefined values outside the
    // framebuffer.
    if (!dynamic_cast<Texture2D*>(&texture) || x < 0 || y < 0 || x >= texture.width() || y >= texture.height())
        return false;
    // The texture as the colour target of a framebuffer of our own, read
    // back one pixel: a whole read of every texture each frame would cost
    // the frame many times over.
    GLint readBinding = 0;
    GLint packAlignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    // Only the read target is bound, so the framebuffer being drawn to stays in place.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id(), 0);
    // The read buffer choice belongs to the bound framebuffer and disappears with it, so there is
    // nothing to restore.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, rgba);
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    }
    // The caller's binding comes back before the delete, since deleting a framebuffer that is
    // still bound would reset the binding to 0.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
    glDeleteFramebuffers(1, &framebuffer);
    if (complete)
        return true;
    // Formats no framebuffer takes: the whole texture.
    std::vector<float> all;
    if (!readTexels(texture, all))
        return false;
    // Rows are width texels long with four floats each: texel (3, 2) of a texture 8 wide starts at
    // float (2 * 8 + 3) * 4 = 76.
    const float* texel = all.data() + (static_cast<std::size_t>(y) * texture.width() + x) * 4;
    std::copy(texel, texel + 4, rgba);
    return true;
}

// The checks run from the general to the particular so that error names the first thing that is
// wrong; the sizes in image are set only once the texels have been read.
bool readTexture2D(const std::string& name, TexelImage& image, std::string& error, int width, int height)
{
    Texture* texture = TextureRegistry::instance().find(name);
    if (!texture) {
        error = "no texture " + name;
        return false;
    }
    if (!dynamic_cast<Texture2D*>(texture)) {
        error = name + (dynamic_cast<TextureCube*>(texture) ? " is a cube map" : " is a texture array") +
                ", not a 2-D texture";
        return false;
    }
    if (texture->width() <= 0 || texture->height() <= 0 || texture->internalFormat() == 0) {
        error = name + " has no storage";
        return false;
    }
    // width alone turns the size check on: when it is 0, height is ignored too.
    if (width > 0 && (texture->width() != width || texture->height() != height)) {
        error = name + " is " + std::to_string(texture->width()) + " x " + std::to_string(texture->height()) +
                ", not " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    if (!readTexels(*texture, image.rgba)) {
        error = name + " cannot be read";
        return false;
    }
    image.width = texture->width();
    image.height = texture->height();
    return true;
}

namespace {

// Takes what follows the last dot of the whole path, in lower case: "shots/A.PNG" gives "png".
// Without a dot it is empty, and "out.d/frame" gives "d/frame", which matches no known kind.
std::string extension(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.');
    std::string e = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, hence the cast for characters
    // beyond ASCII.
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool writePng(const std::string& path, const FloatImage& image)
{
    QImage out(image.width, image.height, QImage::Format_RGBA8888);
    // NaN and both infinities become 0, so an infinitely bright value turns black, not white. The
    // rest is clamped and rounded: 1.7 gives 255 and 0.5 gives 127.5, rounded to 128.
    auto byte = [](float v) {
        const float c = std::isfinite(v) ? std::min(1.0f, std::max(0.0f, v)) : 0.0f;
        return static_cast<uchar>(std::lround(c * 255.0f));
    };
    for (int y = 0; y < image.height; ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < image.width; ++x) {
            const Vec4f& t = image.texels[static_cast<std::size_t>(y) * image.width + x];
            row[4 * x] = byte(t.x);
            row[4 * x + 1] = byte(t.y);
            row[4 * x + 2] = byte(t.z);
            row[4 * x + 3] = byte(t.w);
        }
    }
    return writePngImage(path, out);
}

} // namespace

// Encodes into a byte array first, so a picture Qt cannot encode, such as a null one, leaves an
// existing file untouched.
bool writePngImage(const std::string& path, const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        std::cerr << "Could not write " << path << ": the picture cannot be made a PNG" << std::endl;
        return false;
    }
    std::string error;
    if (!Platform::saveFileAtomically(path, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                      &error)) {
        std::cerr << error << std::endl;
        return false;
    }
    return true;
}

bool writeImageFile(const std::string& path, const FloatImage& image)
{
    // The texel count must match the size because the loops below index by width and height alone.
    if (image.width <= 0 || image.height <= 0 ||
        image.texels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        std::cerr << path << ": no image to write" << std::endl;
        return false;
    }
    const std::string kind = extension(path);
    bool written = false;
    if (kind == "png") {
        written = writePng(path, image);
    } else if (kind == "pfm" || kind == "exr") {
        // The float writers take GL's row order.
        std::vector<float> rgba(image.texels.size() * 4);
        // Rows are copied in reverse: with a height of 3, row 0 goes to row 2. Copying a row at
        // once relies on Vec4f being four packed floats.
        const std::size_t row = static_cast<std::size_t>(image.width) * 4;
        for (int y = 0; y < image.height; ++y)
            std::memcpy(&rgba[row * static_cast<std::size_t>(image.height - 1 - y)],
                        &image.texels[static_cast<std::size_t>(y) * image.width].x, row * sizeof(float));
        written = kind == "pfm" ? writePFM(path, image.width, image.height, rgba.data())
                                : writeEXR(path, image.width, image.height, rgba.data());
    } else {
        std::cerr << path << ": unknown image kind (png, pfm or exr)" << std::endl;
        return false;
    }
    // The writer has already printed its own reason; this adds the outcome for the path.
    if (!written)
        std::cerr << path << ": cannot write the image" << std::endl;
    return written;
}

} // namespace Kavren
