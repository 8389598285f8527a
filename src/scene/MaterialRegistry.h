/*
 * Gives the whole program one table of materials, reached through a single instance. A material
 * dies when its name is removed or created again, so keep the name and look it up rather than
 * holding the pointer.
 */
#pragma once

// The materials by name; owns them.

#include "platform/Registry.h"

#include <string>

namespace Kavren {

class Material;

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

} // namespace Kavren
