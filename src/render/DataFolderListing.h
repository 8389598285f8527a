#pragma once

// What a loaded data folder holds, as kavren-render --list and the Python
// module give it: pipelines (passes with the textures each reads and
// writes), textures (kind, size, format) and programs (every declared
// parameter with its type, value and the range --set accepts), one JSON
// object through QJsonDocument.

#include <string>

namespace Kavren {

std::string dataFolderJson();

} // namespace Kavren
