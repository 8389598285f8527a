#pragma once

#include <map>
#include <string>

namespace Kavren {

// The shared shape of every process-wide registry: an ordered map from an
// 8-bit name to a value, iterated in ascending byte-wise name order
// (std::char_traits<char> compares as unsigned char). Whether a registry owns
// its values is decided by the registry built on it.
template <class T>
class NameMap {
public:
    using Map = std::map<std::string, T*>;
    using const_iterator = typename Map::const_iterator;

    // Null for the empty name and for names not registered.
    T* find(const std::string& name) const
    {
        if (name.empty())
            return nullptr;
        const auto it = entries.find(name);
        return it == entries.end() ? nullptr : it->second;
    }
    bool contains(const std::string& name) const { return entries.count(name) != 0; }

    // Stores value under name and hands back what was there (null if nothing).
    T* put(const std::string& name, T* value)
    {
        T*& slot = entries[name];
        T* previous = slot;
        slot = value;
        return previous;
    }
    // Removes the entry and hands back its value.
    T* take(const std::string& name)
    {
        const auto it = entries.find(name);
        if (it == entries.end())
            return nullptr;
        T* value = it->second;
        entries.erase(it);
        return value;
    }
    // Inserting lookup: an absent name is entered with a null value.
    T*& slot(const std::string& name) { return entries[name]; }

    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    void deleteAll()
    {
        for (auto& entry : entries)
            delete entry.second;
        entries.clear();
    }
    void clear() { entries.clear(); }

private:
    Map entries;
};

} // namespace Kavren
