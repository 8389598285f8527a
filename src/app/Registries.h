#pragma once

// The process-wide named registries. Each is created on first use by its
// instance() accessor and destroyed at process exit. Their operations are
// implemented beside the type each one holds.

#include "app/Registry.h"

#include <string>
#include <vector>

typedef unsigned int GLenum;

namespace Kavren {

class Pipeline;
class Scene;
class GpuProgram;
class GLSLGpuProgram;
class Texture;
class Texture2D;
class TextureArray;
class TextureCube;
class Material;
class QTGpuProgramWidget;

class PipelineRegistry {
public:
    static PipelineRegistry& instance();

    // Null for the empty name. A pipeline replaced under its name stays alive
    // until process exit: the current pointer and graph windows may hold it.
    Pipeline* create(const std::string& name);
    Pipeline*& operator[](const std::string& name) { return pipelines.slot(name); }
    Pipeline* find(const std::string& name) const { return pipelines.find(name); }
    void setCurrent(Pipeline* pipeline) { currentPipeline = pipeline; }
    Pipeline* current() const { return currentPipeline; }
    // Destroys every registered pipeline (tear-down).
    void clear();

    NameMap<Pipeline>::const_iterator begin() const { return pipelines.begin(); }
    NameMap<Pipeline>::const_iterator end() const { return pipelines.end(); }
    std::size_t size() const { return pipelines.size(); }

private:
    PipelineRegistry() = default;
    ~PipelineRegistry();

    NameMap<Pipeline> pipelines;
    std::vector<Pipeline*> replaced;
    Pipeline* currentPipeline = nullptr;
};

class SceneRegistry {
public:
    static SceneRegistry& instance();

    // Destroys a scene registered under the name; when that was the current
    // scene the new one becomes current, so the pointer never dangles.
    Scene* create(const std::string& name);
    Scene* find(const std::string& name) const { return scenes.find(name); }
    void setCurrent(Scene* scene) { currentScene = scene; }
    Scene* current() const { return currentScene; }

    NameMap<Scene>::const_iterator begin() const { return scenes.begin(); }
    NameMap<Scene>::const_iterator end() const { return scenes.end(); }
    std::size_t size() const { return scenes.size(); }

private:
    SceneRegistry() = default;
    ~SceneRegistry();

    NameMap<Scene> scenes;
    Scene* currentScene = nullptr;
};

class GpuProgramRegistry {
public:
    static GpuProgramRegistry& instance();

    GLSLGpuProgram* create(const std::string& name, const std::string& vertexFile,
                           const std::string& fragmentFile, const std::string& geometryFile);
    GpuProgram* find(const std::string& name) const { return programs.find(name); }
    void destroyAll();

    NameMap<GpuProgram>::const_iterator begin() const { return programs.begin(); }
    NameMap<GpuProgram>::const_iterator end() const { return programs.end(); }
    std::size_t size() const { return programs.size(); }

private:
    GpuProgramRegistry() = default;
    ~GpuProgramRegistry();

    NameMap<GpuProgram> programs;
};

class TextureRegistry {
public:
    static TextureRegistry& instance();

    Texture2D* createTexture2D(const std::string& name, int width, int height, GLenum internalFormat,
                               const float* data, bool mipmap);
    // Null, and nothing registered, when the image cannot be loaded.
    Texture2D* createTexture2DFromFile(const std::string& name, const std::string& path,
                                       GLenum internalFormat, bool mipmap);
    TextureArray* createTextureArray(const std::string& name, int width, int height, int layers,
                                     GLenum internalFormat, const float* data, bool mipmap);
    TextureCube* createTextureCube(const std::string& name, const std::string& source, bool mipmap);
    Texture* find(const std::string& name) const { return textures.find(name); }
    void clear();

    NameMap<Texture>::const_iterator begin() const { return textures.begin(); }
    NameMap<Texture>::const_iterator end() const { return textures.end(); }
    std::size_t size() const { return textures.size(); }

private:
    TextureRegistry() = default;
    ~TextureRegistry();
    template <class T>
    T* store(const std::string& name, T* texture);

    NameMap<Texture> textures;
};

class MaterialRegistry {
public:
    static MaterialRegistry& instance();

    Material* create(const std::string& name);
    Material* find(const std::string& name) const { return materials.find(name); }
    void remove(const std::string& name);

    NameMap<Material>::const_iterator begin() const { return materials.begin(); }
    NameMap<Material>::const_iterator end() const { return materials.end(); }
    std::size_t size() const { return materials.size(); }

private:
    MaterialRegistry() = default;
    ~MaterialRegistry();

    NameMap<Material> materials;
};

// Docks belong to Qt; the registry only finds them by program name.
class GpuProgramWidgetRegistry {
public:
    static GpuProgramWidgetRegistry& instance();

    // A replaced dock that no window holds is destroyed; one docked in a
    // window belongs to that window and stays.
    void add(QTGpuProgramWidget* dock);
    QTGpuProgramWidget* find(const std::string& name) const { return docks.find(name); }
    // Forgets dock if it is the one registered under its program name.
    void remove(QTGpuProgramWidget* dock);
    // Destroys the docks no window holds and forgets them all.
    void clear();

    NameMap<QTGpuProgramWidget>::const_iterator begin() const { return docks.begin(); }
    NameMap<QTGpuProgramWidget>::const_iterator end() const { return docks.end(); }
    std::size_t size() const { return docks.size(); }

    // False once the registry is gone at exit, for docks destroyed later.
    static bool exists();

private:
    GpuProgramWidgetRegistry();
    ~GpuProgramWidgetRegistry();

    NameMap<QTGpuProgramWidget> docks;
};

} // namespace Kavren
