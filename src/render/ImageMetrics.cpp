/*
 * Scores two images from one sum of squared errors and six windowed sums. compareImages keeps the
 * mask, the values, their squares and their products for masked pixels, blurs each with the same
 * window and divides by the blurred mask, which accounts for background and image edges alike.
 * channelOf and geometryMask turn RGBA buffers into the single-channel values and the mask it
 * takes.
 */
#include "render/ImageMetrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kavren {

namespace {

const int windowRadius = 5;
const double windowSigma = 1.5;
// These keep the SSIM quotient defined where means and variances are all 0: two black windows give
// c1 * c2 / (c1 * c2) = 1.
const double c1 = 0.01 * 0.01;
const double c2 = 0.03 * 0.03;

// Sums over the Gaussian window of every pixel, in two separable passes; the
// values are already multiplied by the mask.
std::vector<double> windowSums(const std::vector<double>& values, int width, int height)
{
    // Not normalised: the centre weighs 1 and the ends exp(-25 / 4.5), about 0.004. The common
    // factor cancels when the caller divides by the blurred mask.
    double kernel[2 * windowRadius + 1];
    for (int k = -windowRadius; k <= windowRadius; ++k)
        kernel[k + windowRadius] = std::exp(-(k * k) / (2.0 * windowSigma * windowSigma));
    std::vector<double> rows(values.size(), 0.0);
    // A 2D Gaussian is the product of two 1D ones, so a row pass and then a column pass take 22
    // products per pixel instead of 121.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int k = -windowRadius; k <= windowRadius; ++k) {
                const int xx = x + k;
                if (xx >= 0 && xx < width)
                    sum += kernel[k + windowRadius] * values[std::size_t(y) * width + xx];
            }
            rows[std::size_t(y) * width + x] = sum;
        }
    std::vector<double> out(values.size(), 0.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int k = -windowRadius; k <= windowRadius; ++k) {
                const int yy = y + k;
                if (yy >= 0 && yy < height)
                    sum += kernel[k + windowRadius] * rows[std::size_t(yy) * width + x];
            }
            out[std::size_t(y) * width + x] = sum;
        }
    return out;
}

} // namespace

ImageMetrics compareImages(const float* a, const float* b, const unsigned char* mask, int width, int height)
{
    ImageMetrics metrics;
    if (!a || !b || width <= 0 || height <= 0)
        return metrics;
    const std::size_t count = std::size_t(width) * height;
    auto counts = [&](std::size_t i) { return !mask || mask[i] != 0; };

    double squares = 0.0;
    std::vector<double> m(count), ma(count), mb(count), maa(count), mbb(count), mab(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Skipped entries stay 0 in all six arrays, so a background value, even a NaN, never
        // reaches a neighbour's window.
        if (!counts(i))
            continue;
        const double x = a[i], y = b[i];
        squares += (x - y) * (x - y);
        ++metrics.pixels;
        m[i] = 1.0;
        ma[i] = x;
        mb[i] = y;
        maa[i] = x * x;
        mbb[i] = y * y;
        mab[i] = x * y;
    }
    if (metrics.pixels == 0)
        return metrics;
    const double mse = squares / static_cast<double>(metrics.pixels);
    metrics.rmse = std::sqrt(mse);
    // A constant difference of 0.1 gives an MSE of 0.01, an RMSE of 0.1 and a PSNR of 20. An MSE
    // of 0 would divide by zero, hence the branch.
    metrics.psnr = mse > 0.0 ? 10.0 * std::log10(1.0 / mse) : std::numeric_limits<double>::infinity();

    const std::vector<double> w = windowSums(m, width, height);
    const std::vector<double> sa = windowSums(ma, width, height), sb = windowSums(mb, width, height);
    const std::vector<double> saa = windowSums(maa, width, height), sbb = windowSums(mbb, width, height);
    const std::vector<double> sab = windowSums(mab, width, height);
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!counts(i))
            continue;
        // At least 1, since a masked pixel adds its own centre weight, so the divisions below
        // never meet zero.
        const double weight = w[i];
        const double muA = sa[i] / weight, muB = sb[i] / weight;
        // Mean of squares minus square of mean can round to just below 0 in a flat window, so it
        // is clamped. The covariance is not: it may rightly be negative.
        const double varA = std::max(0.0, saa[i] / weight - muA * muA);
        const double varB = std::max(0.0, sbb[i] / weight - muB * muB);
        const double cov = sab[i] / weight - muA * muB;
        total += ((2.0 * muA * muB + c1) * (2.0 * cov + c2)) / ((muA * muA + muB * muB + c1) * (varA + varB + c2));
    }
    metrics.ssim = total / static_cast<double>(metrics.pixels);
    return metrics;
}

std::vector<float> channelOf(const std::vector<float>& rgba, int channel)
{
    // channel must be 0 to 3; channel 2 of pixel 3 is read at index 14. An incomplete last pixel
    // is dropped.
    std::vector<float> out(rgba.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = rgba[4 * i + channel];
    return out;
}

std::vector<unsigned char> geometryMask(const std::vector<float>& positionRgba)
{
    std::vector<unsigned char> out(positionRgba.size() / 4);
    // A NaN w compares false and so counts as background.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = positionRgba[4 * i + 3] > 0.0f ? 1 : 0;
    return out;
}

} // namespace Kavren
