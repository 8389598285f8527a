#pragma once

#include <functional>

namespace Kavren {
namespace Platform {

// What the viewer renders was edited from the interface (a value, a sample
// pattern, a wire): the viewer repaints and dependent views refresh at once,
// whether or not the animation runs. Listeners are called on the GUI thread
// in the order they were added.
void announceEdit();
// Returns an id for stopListening.
int listenToEdits(std::function<void()> listener);
void stopListening(int id);

} // namespace Platform
} // namespace Kavren
