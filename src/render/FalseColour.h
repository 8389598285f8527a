#pragma once

// Error images in false colour for a reader's eye: matplotlib's "magma"
// (perceptually uniform, readable in grey and by colour-blind readers), with
// a colour bar beside the image. Pixels outside the mask (the background,
// where nothing was measured) are drawn mid grey.

#include <string>
#include <vector>

namespace Kavren {

struct FloatImage;

// The colour of t in [0, 1] (clamped), display-encoded RGB: entry
// round(255 t) of the 256-entry table.
void magma(double t, float rgb[3]);

// The kinds of map: |A - B| from 0 to `limit`, A - B from -limit to +limit
// (0 in the middle of the map), FLIP's error from 0 to 1.
enum class ErrorMapKind { Absolute, Signed, Flip };

struct ErrorMap {
    ErrorMapKind kind = ErrorMapKind::Absolute;
    double limit = 0.25;

    double low() const { return kind == ErrorMapKind::Signed ? -limit : 0.0; }
    double high() const { return kind == ErrorMapKind::Flip ? 1.0 : limit; }
    // "|A - B|", "A - B" or "FLIP" with the ends of the scale.
    std::string caption() const;
};

// Per pixel of two images of the same size: |a - b| or a - b.
std::vector<float> differenceOf(const std::vector<float>& a, const std::vector<float>& b, bool absolute);

// `values` (width x height, rows top to bottom, as image files hold them)
// in false colour with a colour bar on the right (low at the bottom, ticks
// at the ends and the middle; labelled when the process has a GUI
// application, whose fonts Qt needs). Rows top to bottom.
FloatImage falseColourImage(const std::vector<float>& values, const unsigned char* mask, int width, int height,
                            const ErrorMap& map);

// Rows of a GL read-back (bottom up) turned top to bottom, one value per pixel.
std::vector<float> flippedRows(const std::vector<float>& values, int width, int height);

} // namespace Kavren
