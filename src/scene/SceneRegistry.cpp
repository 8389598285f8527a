#include "app/Registries.h"
#include "scene/Scene.h"

namespace Kavren {

SceneRegistry& SceneRegistry::instance()
{
    static SceneRegistry registry;
    return registry;
}

// Scenes hold GL buffers; at process exit the GL context may be gone, so the
// registry lets them go with the process instead of destroying them.
SceneRegistry::~SceneRegistry() { scenes.clear(); }

Scene* SceneRegistry::create(const std::string& name)
{
    auto* scene = new Scene(name);
    Scene* previous = scenes.put(name, scene);
    if (previous && previous == currentScene)
        currentScene = scene;
    delete previous;
    return scene;
}

} // namespace Kavren
