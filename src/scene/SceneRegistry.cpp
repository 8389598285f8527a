#include "scene/SceneRegistry.h"
#include "scene/Scene.h"

namespace Kavren {

SceneRegistry& SceneRegistry::instance()
{
    static SceneRegistry registry;
    return registry;
}

// Scenes are destroyed at exit like every other registered object, so leak
// checkers see a clean exit; their GL deletions without a current context
// are no-ops.
SceneRegistry::~SceneRegistry()
{
    currentScene = nullptr;
    scenes.deleteAll();
}

Scene* SceneRegistry::create(const std::string& name)
{
    auto* scene = new Scene(name);
    Scene* previous = scenes.put(name, scene);
    if (previous && previous == currentScene)
        currentScene = scene;
    delete previous;
    return scene;
}

void SceneRegistry::clear()
{
    currentScene = nullptr;
    scenes.deleteAll();
}

} // namespace Kavren
