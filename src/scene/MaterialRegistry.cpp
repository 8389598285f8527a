/*
 * Builds, replaces and deletes the named materials held by one process-wide registry.
 */
#include "scene/MaterialRegistry.h"
#include "scene/Material.h"

namespace Kavren {

MaterialRegistry& MaterialRegistry::instance()
{
    static MaterialRegistry registry;
    return registry;
}

MaterialRegistry::~MaterialRegistry() { materials.deleteAll(); }

Material* MaterialRegistry::create(const std::string& name)
{
    auto* material = new Material(name);
    // Whatever put hands back is deleted, so pointers to a replaced material dangle.
    delete materials.put(name, material);
    return material;
}

void MaterialRegistry::remove(const std::string& name) { delete materials.take(name); }

} // namespace Kavren
