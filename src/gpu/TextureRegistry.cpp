/*
 * Keeps GPU textures under string names and owns them, as one process-wide set. The create calls
 * build a texture and pass it to store, which puts it in the map and deletes the one it displaces,
 * so a pointer handed out earlier for the same name is then dangling. A history pair is two
 * ordinary entries plus a name in historyNames, which swapHistories and clearHistories walk.
 */
#include <GL/glew.h>

#include "gpu/TextureRegistry.h"
#include "gpu/Texture.h"

namespace Kavren {

TextureRegistry& TextureRegistry::instance()
{
    static TextureRegistry registry;
    return registry;
}

TextureRegistry::~TextureRegistry() { textures.deleteAll(); }

template <class T>
T* TextureRegistry::store(const std::string& name, T* texture)
{
    Texture* previous = textures.put(name, texture);
    // Storing the same object again under its name must not free it; deleting a null previous does
    // nothing.
    if (previous != texture)
        delete previous;
    return texture;
}

Texture2D* TextureRegistry::createTexture2D(const std::string& name, int width, int height, GLenum internalFormat,
                                            const float* data, bool mipmap)
{
    auto* texture = new Texture2D(name);
    texture->create(width, height, 1, internalFormat, data, mipmap);
    return store(name, texture);
}

Texture2D* TextureRegistry::createTexture2DFromFile(const std::string& name, const std::string& path,
                                                    GLenum internalFormat, bool mipmap)
{
    auto* texture = new Texture2D(name);
    // store runs only after a successful load, so a failed one leaves a texture already under this
    // name in place.
    if (!texture->loadFromFile(path, internalFormat, mipmap)) {
        delete texture;
        return nullptr;
    }
    return store(name, texture);
}

TextureArray* TextureRegistry::createTextureArray(const std::string& name, int width, int height, int layers,
                                                  GLenum internalFormat, const float* data, bool mipmap)
{
    auto* texture = new TextureArray(name);
    texture->create(width, height, layers, internalFormat, data, mipmap);
    return store(name, texture);
}

TextureCube* TextureRegistry::createTextureCube(const std::string& name, const std::string&, bool)
{
    // Cubes are registered by name only; nothing gives them storage.
    return store(name, new TextureCube(name));
}

const char* const TextureRegistry::previousSuffix = ".previous";

Texture2D* TextureRegistry::createHistoryTexture2D(const std::string& name, int width, int height,
                                                   GLenum internalFormat, bool mipmap)
{
    createTexture2D(name + previousSuffix, width, height, internalFormat, nullptr, mipmap);
    Texture2D* current = createTexture2D(name, width, height, internalFormat, nullptr, mipmap);
    historyNames.insert(name);
    // This zeroes every registered pair, not just the new one.
    clearHistories();
    return current;
}

void TextureRegistry::swapHistories()
{
    for (const std::string& name : historyNames) {
        Texture* current = find(name);
        Texture* previous = find(name + previousSuffix);
        // The objects stay in the map under their names, so pointers to them remain valid across
        // the swap. A pair with one half missing is left alone.
        if (current && previous)
            current->swapStorage(*previous);
    }
}

void TextureRegistry::clearHistories()
{
    static const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // OpenGL 4.4; without it a history starts from whatever its storage held.
    if (!glClearTexImage)
        return;
    for (const std::string& name : historyNames) {
        for (Texture* texture : {find(name), find(name + previousSuffix)}) {
            if (!texture || texture->id() == 0 || texture->width() <= 0)
                continue;
            // Every mip level is cleared, since clearing level 0 leaves the smaller ones as they
            // were.
            for (int level = 0; level < texture->levelCount(); ++level)
                glClearTexImage(texture->id(), level, GL_RGBA, GL_FLOAT, zero);
        }
    }
}

void TextureRegistry::clear()
{
    textures.deleteAll();
    historyNames.clear();
}

} // namespace Kavren
