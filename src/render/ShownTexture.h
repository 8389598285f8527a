#pragma once

// The viewer can show any registered texture in place of the pipeline's
// final output; the pipeline still renders every pass as before.

#include <string>

namespace Kavren {

// Empty: the final output (the described picture).
void setShownTexture(const std::string& textureName);
const std::string& shownTexture();
// Draws the shown texture over the whole viewport when one is chosen and
// registered; leaves the GL state as it found it.
void drawShownTexture();

} // namespace Kavren
