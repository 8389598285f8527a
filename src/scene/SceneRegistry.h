#pragma once

// The scenes by name, and the one scene-drawing passes draw.

#include "platform/Registry.h"

#include <string>

namespace Kavren {

class Scene;

class SceneRegistry {
public:
    static SceneRegistry& instance();

    // Destroys a scene registered under the name; when that was the current
    // scene the new one becomes current, so the pointer never dangles.
    Scene* create(const std::string& name);
    Scene* find(const std::string& name) const { return scenes.find(name); }
    void setCurrent(Scene* scene) { currentScene = scene; }
    // Destroys every scene (their GPU buffers with them) and forgets the
    // current one: the viewer does so while its context, which owns those
    // buffers, still exists.
    void clear();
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

} // namespace Kavren
