#pragma once

// Named GL texture objects. Every texel handed to GL is 32-bit float.

#include "math/Math.h"

#include <string>
#include <vector>

typedef unsigned int GLenum;
typedef unsigned int GLuint;
class QImage;

namespace Kavren {

// Float RGBA image, rows from the bottom row up.
struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<Vec4f> texels;

    // Reads any image Qt reads, or PFM when the path ends in "pfm" (any case).
    bool load(const std::string& path);
};

// Whole-file byte buffer.
class File {
public:
    File() = default;
    virtual ~File();
    // The buffer is a raw pointer, so a copy would leave two objects holding the same memory.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    virtual bool read(const std::string& path);
    const char* data() const { return m_data; }
    int size() const { return m_size; }

private:
    char* m_data = nullptr;
    int m_size = 0;
};

GLenum internalFormatFromName(const std::string& name);
GLenum pixelFormatOf(GLenum internalFormat);
// The description files' name of the format ("GL_RGBA32F_ARB"), else its number.
std::string internalFormatName(GLenum internalFormat);
bool readQImage(const QImage& image, FloatImage& out);
bool readPFM(const std::string& path, FloatImage& out);
// The rule shared by description files and the image menu: PFM by the last
// three characters of the path (any case), everything else through Qt.
bool readImageFile(const std::string& path, FloatImage& out);

class Texture {
public:
    explicit Texture(const std::string& name);
    // Virtual because the registry deletes 2D, array and cube textures through Texture pointers.
    virtual ~Texture();
    // A copy would carry the same GL id, and two objects would then stand for one GL texture.
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // The third size is the layer count for an array; the registry passes 1 for a 2D texture.
    virtual bool create(int width, int height, int depth, GLenum internalFormat, const float* data, bool mipmap) = 0;
    virtual void setTextureParameter(GLenum target, GLenum parameter, float value);
    virtual void setTextureParameter(GLenum parameter, float value) = 0;
    virtual void bind() = 0;
    virtual void unbind() = 0;
    virtual void generateMipmap() = 0;
    // No length is passed, so the caller must supply a buffer big enough for the texels.
    virtual void readBack(float* buffer) = 0;

    // Exchanges the GL objects (and what describes them) of two textures
    // of one kind, names staying: whoever looks a name up next finds the
    // other storage.
    void swapStorage(Texture& other);
    // Mip levels the texture holds: the full chain with mipmaps, else 1.
    int levelCount() const;
    // The size of one mip level (at least 1 texel).
    int levelWidth(int level) const;
    int levelHeight(int level) const;

    GLuint id() const { return m_id; }
    // Unique in the process for each GL texture object made (travels with
    // the storage when it is swapped): tells a texture made anew from one
    // that only got a freed name again.
    unsigned long long serial() const { return m_serial; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int depth() const { return m_depth; }
    const std::string& name() const { return m_name; }
    bool hasMipmap() const { return mipmap; }
    GLenum internalFormat() const { return m_internalFormat; }

protected:
    GLuint m_id = 0;
    unsigned long long m_serial = 0;
    int m_width = 0;
    int m_height = 0;
    int m_depth = 0;
    std::string m_name;
    bool mipmap = false;
    GLenum m_internalFormat = 0;
};

class Texture2D : public Texture {
public:
    explicit Texture2D(const std::string& name)
        : Texture(name)
    {
    }
    bool create(int width, int height, int depth, GLenum internalFormat, const float* data, bool mipmap) override;
    void setTextureParameter(GLenum parameter, float value) override;
    using Texture::setTextureParameter;
    void bind() override;
    void unbind() override;
    void generateMipmap() override;
    void readBack(float* buffer) override;
    virtual void updateRegion(int x, int y, int width, int height, const float* data);

    bool loadFromFile(const std::string& path, GLenum internalFormat, bool mipmap);
};

class TextureArray : public Texture {
public:
    explicit TextureArray(const std::string& name)
        : Texture(name)
    {
    }
    bool create(int width, int height, int layers, GLenum internalFormat, const float* data, bool mipmap) override;
    void setTextureParameter(GLenum parameter, float value) override;
    using Texture::setTextureParameter;
    void bind() override;
    void unbind() override;
    void generateMipmap() override;
    void readBack(float* buffer) override;
};

class TextureCube : public Texture {
public:
    explicit TextureCube(const std::string& name)
        : Texture(name)
    {
    }
    bool create(int width, int height, int depth, GLenum internalFormat, const float* data, bool mipmap) override;
    void setTextureParameter(GLenum parameter, float value) override;
    using Texture::setTextureParameter;
    void bind() override;
    void unbind() override;
    void generateMipmap() override {}
    void readBack(float*) override {}
};

} // namespace Kavren
