#pragma once

#include <string>

namespace Kavren {

struct FloatImage;

// Writes an image by the extension of path (any case): "png" as 8 bits per
// channel (values clamped to [0, 1]), "pfm" as 32-bit float RGB, "exr" as
// 32-bit float RGBA (OpenEXR). Rows run top to bottom, as image files read.
// False, with a message naming the path on standard error, when the
// extension is unknown or the file cannot be written.
bool writeImageFile(const std::string& path, const FloatImage& image);

} // namespace Kavren
