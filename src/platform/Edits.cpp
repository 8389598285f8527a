#include "platform/Edits.h"

#include <map>

namespace Kavren {
namespace Platform {

namespace {
std::map<int, std::function<void()>>& listeners()
{
    static std::map<int, std::function<void()>> all;
    return all;
}
int nextId = 1;
} // namespace

void announceEdit()
{
    // A listener may add or remove listeners: call a copy.
    const std::map<int, std::function<void()>> now = listeners();
    for (const auto& entry : now)
        if (entry.second)
            entry.second();
}

int listenToEdits(std::function<void()> listener)
{
    const int id = nextId++;
    listeners()[id] = std::move(listener);
    return id;
}

void stopListening(int id) { listeners().erase(id); }

} // namespace Platform
} // namespace Kavren
