#pragma once

// The distance between two single-channel float images (an occlusion pass
// and the ray-traced reference, say), over the pixels a mask marks, usually
// those where the G-buffer shows geometry.
//
// RMSE = sqrt(mean((a - b)^2)); PSNR = 10 log10(1 / MSE) for values in
// [0, 1] (infinite for equal images). SSIM (Wang, Bovik, Sheikh, Simoncelli
// 2004): per masked pixel, local means, variances and covariance from an
// 11 x 11 Gaussian window of standard deviation 1.5, C1 = (0.01 L)^2,
// C2 = (0.03 L)^2 with L = 1; the image's SSIM is the mean over the masked
// pixels. A window that reaches into unmasked pixels or past the image's edge
// weighs only the masked pixels inside it, renormalised to a sum of 1, so the
// background never counts and no pixel of the mask is left out.
//
// FLIP (Andersson et al., "FLIP: A Difference Evaluator for Alternating
// Images", HPG 2020), the LDR version with the constants of the authors'
// code: a per-pixel error in [0, 1] from a colour difference after the eye's
// contrast sensitivity at the viewing distance, lifted where edges or points
// differ; the figure is its mean over the masked pixels. A grey image is the
// same value in red, green and blue, taken as linear. The whole image is
// filtered (the eye sees the background too); only the mean is masked.

#include <cstddef>
#include <vector>

namespace Kavren {

struct ImageMetrics {
    double rmse = 0.0;
    double psnr = 0.0;
    double ssim = 0.0;
    double flip = 0.0;
    // Masked pixels compared; 0 means nothing was compared and the figures
    // mean nothing.
    std::size_t pixels = 0;
};

// Pixels per degree seen from `distance` in front of a monitor `monitorWidth`
// wide (same unit) showing `columns` pixels across: d (N / w) (pi / 180).
double pixelsPerDegree(double distance, double monitorWidth, double columns);
// The paper's set-up: 0.7 m from a 0.7 m wide monitor of 3840 columns (67.02).
extern const double defaultPixelsPerDegree;

// Images of width x height values, one per pixel, in the same order; mask
// non-zero where a pixel counts (null: every pixel counts).
ImageMetrics compareImages(const float* a, const float* b, const unsigned char* mask, int width, int height,
                           double ppd = defaultPixelsPerDegree);

// The per-pixel FLIP error of two grey images (values clamped to [0, 1]);
// symmetric in its two images.
std::vector<float> flipMap(const float* reference, const float* test, int width, int height,
                           double ppd = defaultPixelsPerDegree);
// The same for linear RGB images, three values per pixel.
std::vector<float> flipMapRgb(const float* reference, const float* test, int width, int height, double ppd);

// Mean of `values` where the mask is non-zero (null: everywhere); 0 when no
// pixel counts.
double maskedMean(const std::vector<float>& values, const unsigned char* mask);

// Channel `channel` of an RGBA float image, as one value per pixel.
std::vector<float> channelOf(const std::vector<float>& rgba, int channel);
// Non-zero where the RGBA G-buffer position image has w > 0 (a surface).
std::vector<unsigned char> geometryMask(const std::vector<float>& positionRgba);

} // namespace Kavren
