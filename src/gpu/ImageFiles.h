#pragma once

// Float images to and from files with their exact values, and a read-back of
// a texture that leaves the GL state as it was.

#include <string>
#include <vector>

class QImage;

namespace Kavren {

class Texture;
struct FloatImage;

// RGBA floats, rows from the bottom row up (GL's order).
// PFM "PF": three channels, little-endian (negative scale), bottom row first.
bool writePFM(const std::string& path, int width, int height, const float* rgba);
// OpenEXR with 32-bit float R, G, B and A channels.
bool writeEXR(const std::string& path, int width, int height, const float* rgba);
bool readEXR(const std::string& path, FloatImage& image);

// Level 0 of a 2D texture (the first layer of an array) as RGBA floats.
// Bindings, the active unit and the 2D enable are restored, so reading a
// texture between frames never changes what the next frame renders.
bool readTexels(Texture& texture, std::vector<float>& rgba);
// One texel of level 0 of a 2D texture, x from the left and y from the
// bottom row, the same values readTexels gives; framebuffer bindings are
// restored. False outside the texture or for other kinds of texture.
bool readTexel(Texture& texture, int x, int y, float rgba[4]);

// A texture read where a plain 2-D image is expected (a G-buffer, a texture
// to compare or save): RGBA floats, rows from the bottom row up.
struct TexelImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
};
// Level 0 of the registered texture name, which must be a 2-D texture (not
// an array or a cube map) with storage, and of width x height when those are
// given; false with the reason, naming the texture, in error.
bool readTexture2D(const std::string& name, TexelImage& image, std::string& error, int width = 0, int height = 0);

// Writes an image by the extension of path (any case): "png" as 8 bits per
// channel (values clamped to [0, 1]), "pfm" and "exr" as above. The image's
// rows run top to bottom, as image files read. False, with a message naming
// the path on standard error, when the extension is unknown or the file
// cannot be written.
bool writeImageFile(const std::string& path, const FloatImage& image);
// A picture as a PNG file. False, with a message on standard error, when it
// cannot be saved.
bool writePngImage(const std::string& path, const QImage& image);

} // namespace Kavren
