#pragma once

// The textures by name; owns them.

#include "platform/Registry.h"

#include <set>
#include <string>

typedef unsigned int GLenum;

namespace Kavren {

class Texture;
class Texture2D;
class TextureArray;
class TextureCube;

class TextureRegistry {
public:
    static TextureRegistry& instance();

    Texture2D* createTexture2D(const std::string& name, int width, int height, GLenum internalFormat, const float* data,
                               bool mipmap);
    // Null, and nothing registered, when the image cannot be loaded.
    Texture2D* createTexture2DFromFile(const std::string& name, const std::string& path, GLenum internalFormat,
                                       bool mipmap);
    TextureArray* createTextureArray(const std::string& name, int width, int height, int layers, GLenum internalFormat,
                                     const float* data, bool mipmap);
    TextureCube* createTextureCube(const std::string& name, const std::string& source, bool mipmap);
    // A texture with last frame's copy: NAME is written this frame, NAME
    // + previousSuffix holds what NAME held at the end of the last frame.
    Texture2D* createHistoryTexture2D(const std::string& name, int width, int height, GLenum internalFormat,
                                      bool mipmap);
    static const char* const previousSuffix;
    // The names of the history pairs (without the suffix), in name order.
    const std::set<std::string>& getHistories() const { return historyNames; }
    // At the end of a frame: each NAME's storage becomes NAME.previous's and
    // the other way round, so nothing is copied.
    void swapHistories();
    // Both textures of every pair to zero.
    void clearHistories();
    Texture* find(const std::string& name) const { return textures.find(name); }
    void clear();

    NameMap<Texture>::const_iterator begin() const { return textures.begin(); }
    NameMap<Texture>::const_iterator end() const { return textures.end(); }
    std::size_t size() const { return textures.size(); }

private:
    // Private, as is the destructor, so that instance() is the one way to get a registry.
    TextureRegistry() = default;
    ~TextureRegistry();
    // Defined in the .cpp file, which works because its callers, the create functions, are there
    // too.
    template <class T>
    T* store(const std::string& name, T* texture);

    NameMap<Texture> textures;
    std::set<std::string> historyNames;
};

} // namespace Kavren
