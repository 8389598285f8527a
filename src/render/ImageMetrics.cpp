/*
 * Scores the difference between two equally sized float images as RMSE, PSNR, SSIM and FLIP,
 * optionally over masked pixels only. compareImages gathers squared errors and masked moments in
 * one pass, smooths the moments with windowSums for SSIM, and gets FLIP from flipMap, which
 * repeats the single channel as grey and calls flipMapRgb. There prepare turns each image into
 * filtered colours and feature strengths on its own, and the two sets are then merged per pixel.
 * Pixels are stored row by row without padding. Values are expected in 0 to 1: FLIP clamps to that
 * range, and PSNR takes 1 as the peak.
 */
#include "render/ImageMetrics.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kavren {

namespace {

const int windowRadius = 5;
const double windowSigma = 1.5;
// The stabilising terms of SSIM for a value range of 1. They keep the quotient defined where means
// and variances are 0: two black images score c1 * c2 / (c1 * c2) = 1.
const double c1 = 0.01 * 0.01;
const double c2 = 0.03 * 0.03;

// Sums over the Gaussian window of every pixel, in two separable passes; the
// values are already multiplied by the mask.
std::vector<double> windowSums(const std::vector<double>& values, int width, int height)
{
    // The kernel is left unnormalised on purpose: callers divide by the window sum of the mask,
    // which carries the same factor.
    double kernel[2 * windowRadius + 1];
    for (int k = -windowRadius; k <= windowRadius; ++k)
        kernel[k + windowRadius] = std::exp(-(k * k) / (2.0 * windowSigma * windowSigma));
    std::vector<double> rows(values.size(), 0.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0.0;
            for (int k = -windowRadius; k <= windowRadius; ++k) {
                const int xx = x + k;
                // Taps beyond the border are dropped, not clamped. The mask's sum loses the same
                // taps, so the later division makes up for it.
                if (xx >= 0 && xx < width)
                    sum += kernel[k + windowRadius] * values[std::size_t(y) * width + xx];
            }
            rows[std::size_t(y) * width + x] = sum;
        }
    // The second pass runs down the columns of the first one's result, so a pixel costs 22 taps
    // and not the 121 of the full window.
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

// ---- FLIP -------------------------------------------------------------------

// Linear RGB <-> XYZ (D65) with the exact fractions of the authors' code, and
// the reciprocal of the white point.
const float toXyz[9] = {10135552.0f / 24577794.0f, 8788810.0f / 24577794.0f, 4435075.0f / 24577794.0f,
                        2613072.0f / 12288897.0f,  8788810.0f / 12288897.0f, 887015.0f / 12288897.0f,
                        1425312.0f / 73733382.0f,  8788810.0f / 73733382.0f, 70074185.0f / 73733382.0f};
const float toRgb[9] = {3.241003275f, -1.537398934f, -0.498615861f, -0.969224334f, 1.875930071f,
                        0.041554224f, 0.055639423f,  -0.204011202f, 1.057148933f};
// The XYZ of linear white, which are the row sums of toXyz. The middle row sums to exactly 1, so Y
// needs no scaling.
const float whiteX = 0.950428545f, whiteZ = 1.088900371f;
const float invWhiteX = 1.052156925f, invWhiteZ = 0.918357670f;

// qc and qf are the exponents for colour and feature differences. pc and pt set the knee of the
// colour error: distances up to 0.4 of the largest fill 0 to 0.95, and the rest share what remains
// up to 1.
const float qc = 0.7f, qf = 0.5f, pc = 0.4f, pt = 0.95f;

// The matrix is stored row by row. in and out must not overlap, because out[0] is written while
// in[0] is still needed.
void multiply(const float m[9], const float in[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2];
}

// The argument order turns a NaN into 0, since its comparison is false and std::max then returns
// the first value.
float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Linear RGB to Hunt-adjusted CIELab.
void huntLab(const float rgb[3], float lab[3])
{
    float xyz[3];
    multiply(toXyz, rgb, xyz);
    const float delta = 6.0f / 29.0f;
    auto f = [&](float t) {
        // The straight line replaces the cube root near 0, where the root's slope is unbounded.
        // Both give 6/29 at the threshold, so the curve has no step.
        return t > delta * delta * delta ? std::cbrt(t) : t / (3.0f * delta * delta) + 4.0f / 29.0f;
    };
    const float fx = f(xyz[0] * invWhiteX), fy = f(xyz[1]), fz = f(xyz[2] * invWhiteZ);
    const float l = 116.0f * fy - 16.0f;
    lab[0] = l;
    // Chroma is scaled by lightness, so the same colour difference counts half as much at a
    // lightness of 50 as at 100.
    lab[1] = 0.01f * l * 500.0f * (fx - fy);
    lab[2] = 0.01f * l * 200.0f * (fy - fz);
}

float hyab(const float a[3], const float b[3])
{
    const float da = a[1] - b[1], db = a[2] - b[2];
    // Lightness differences are added to the Euclidean chroma distance: (50, 3, 4) against (40, 0,
    // 0) gives 10 + 5 = 15.
    return std::fabs(a[0] - b[0]) + std::sqrt(da * da + db * db);
}

// The largest colour distance, green against blue, raised to qc.
float maxColourDistance()
{
    const float green[3] = {0.0f, 1.0f, 0.0f}, blue[3] = {0.0f, 0.0f, 1.0f};
    float g[3], b[3];
    huntLab(green, g);
    huntLab(blue, b);
    return std::pow(hyab(g, b), qc);
}

// One 1-D kernel applied along x or y, clamped to the edge.
std::vector<float> filter1d(const std::vector<float>& in, int width, int height, const std::vector<float>& kernel,
                            bool alongX)
{
    // Kernels have an odd number of taps, with the centre at index r.
    const int r = static_cast<int>(kernel.size() / 2);
    std::vector<float> out(in.size());
    // Rows on every core: each output value is summed alone, in one order,
    // so the result does not depend on the threads.
    tbb::parallel_for(0, height, [&](int y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int k = -r; k <= r; ++k) {
                const int xx = alongX ? std::min(width - 1, std::max(0, x + k)) : x;
                const int yy = alongX ? y : std::min(height - 1, std::max(0, y + k));
                sum += kernel[k + r] * in[std::size_t(yy) * width + xx];
            }
            out[std::size_t(y) * width + x] = sum;
        }
    });
    return out;
}

std::vector<float> separable(const std::vector<float>& in, int width, int height, const std::vector<float>& alongX,
                             const std::vector<float>& alongY)
{
    return filter1d(filter1d(in, width, height, alongX, true), width, height, alongY, false);
}

// Scales positive weights to sum +1 and negative ones to sum -1; a side that
// sums to 0 (all taps underflowed) stays 0.
void normaliseSigned(std::vector<float>& kernel)
{
    float positive = 0.0f, negative = 0.0f;
    for (float w : kernel)
        (w > 0.0f ? positive : negative) += w;
    // Weights 2, 1, 0, -1, -2 become 2/3, 1/3, 0, -1/3, -2/3. A flat area then gives 0, and input
    // in 0 to 1 gives a response within -1 to 1.
    for (float& w : kernel) {
        if (w > 0.0f)
            w = positive > 0.0f ? w / positive : 0.0f;
        else if (w < 0.0f)
            w = negative < 0.0f ? -w / negative : 0.0f;
    }
}

struct Prepared {
    std::vector<float> lab;         // Hunt-adjusted Lab of the CSF-filtered image, 3 per pixel
    std::vector<float> edge, point; // feature magnitudes
};

// Runs two separate branches on the clamped image: the colours are blurred according to contrast
// sensitivity and turned into Lab, while the unblurred luminance is searched for edges and points.
// ppd sets the kernel widths in both, so the result depends on the assumed viewing distance.
Prepared prepare(const float* rgb, int width, int height, double ppd)
{
    const std::size_t count = std::size_t(width) * height;
    std::vector<float> yy(count), cx(count), cz(count), luminance(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float c[3] = {clamp01(rgb[3 * i]), clamp01(rgb[3 * i + 1]), clamp01(rgb[3 * i + 2])};
        float xyz[3];
        multiply(toXyz, c, xyz);
        // Dividing by the white point makes x, y and z equal for greys, so their chroma is 0. No
        // cube root is taken, so the blur below averages light linearly.
        const float x = xyz[0] * invWhiteX, y = xyz[1], z = xyz[2] * invWhiteZ;
        yy[i] = 116.0f * y - 16.0f;
        cx[i] = 500.0f * (x - y);
        cz[i] = 200.0f * (y - z);
        luminance[i] = (yy[i] + 16.0f) / 116.0f;
    }

    // Contrast sensitivity: one radius from the widest Gaussian.
    const float pi = 3.14159265358979f;
    // Three standard deviations of the Gaussian with b = 0.04, converted from degrees to pixels.
    // At the default of about 67 pixels per degree this is 9.05, rounded up to 10. One radius for
    // all kernels also lets h1 and h2 share a loop.
    const int radius = static_cast<int>(std::ceil(3.0 * std::sqrt(0.04 / (2.0 * pi * pi)) * ppd));
    auto gaussian = [&](float b, float scale) {
        std::vector<float> k(2 * radius + 1);
        for (int i = -radius; i <= radius; ++i) {
            const float x = static_cast<float>(i / ppd);
            k[i + radius] = scale * std::exp(-pi * pi * x * x / b);
        }
        return k;
    };
    auto unitSum = [](std::vector<float> k) {
        float sum = 0.0f;
        for (float w : k)
            sum += w;
        for (float& w : k)
            w /= sum;
        return k;
    };
    const std::vector<float> gy = unitSum(gaussian(0.0047f, 1.0f)), gx = unitSum(gaussian(0.0053f, 1.0f));
    // This channel's filter is a sum of two Gaussians. Each is applied along x and again along y,
    // so the square root of its amplitude goes into each pass.
    std::vector<float> h1 = gaussian(0.04f, std::sqrt(34.1f * std::sqrt(pi / 0.04f)));
    std::vector<float> h2 = gaussian(0.025f, std::sqrt(13.5f * std::sqrt(pi / 0.025f)));
    float s1 = 0.0f, s2 = 0.0f;
    for (std::size_t i = 0; i < h1.size(); ++i) {
        s1 += h1[i];
        s2 += h2[i];
    }
    // Over both axes the two filters sum to s1 * s1 and s2 * s2, so dividing every tap by this
    // root makes the total weight 1. Normalising each kernel alone would lose their relative
    // strength.
    const float norm = std::sqrt(s1 * s1 + s2 * s2);
    for (std::size_t i = 0; i < h1.size(); ++i) {
        h1[i] /= norm;
        h2[i] /= norm;
    }
    const std::vector<float> fy = separable(yy, width, height, gy, gy);
    const std::vector<float> fx = separable(cx, width, height, gx, gx);
    std::vector<float> fz = separable(cz, width, height, h1, h1);
    const std::vector<float> fz2 = separable(cz, width, height, h2, h2);
    // A sum of two Gaussians is not separable as a whole, so each is filtered separately and the
    // results are added.
    for (std::size_t i = 0; i < count; ++i)
        fz[i] += fz2[i];

    Prepared out;
    out.lab.resize(3 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // Undoes the opponent conversion above: x is y plus fx / 500 and z is y minus fz / 200,
        // each scaled back by the white point.
        const float y = (fy[i] + 16.0f) / 116.0f;
        const float xyz[3] = {(y + fx[i] / 500.0f) * whiteX, y, (y - fz[i] / 200.0f) * whiteZ};
        float c[3];
        multiply(toRgb, xyz, c);
        for (float& v : c)
            v = clamp01(v);
        huntLab(c, &out.lab[3 * i]);
    }

    // Edges and points of the unfiltered luminance.
    const float sigma = static_cast<float>(0.5 * 0.082 * ppd);
    const int featureRadius = static_cast<int>(std::ceil(3.0f * sigma));
    std::vector<float> smooth(2 * featureRadius + 1), first(smooth.size()), second(smooth.size());
    for (int i = -featureRadius; i <= featureRadius; ++i) {
        const float g = std::exp(-float(i * i) / (2.0f * sigma * sigma));
        smooth[i + featureRadius] = g;
        // The first and second derivatives of the Gaussian, without their constant factors, which
        // normaliseSigned would cancel anyway.
        first[i + featureRadius] = -float(i) * g;
        second[i + featureRadius] = (float(i * i) / (sigma * sigma) - 1.0f) * g;
    }
    smooth = unitSum(smooth);
    normaliseSigned(first);
    normaliseSigned(second);
    // Each response takes the derivative along one axis and smooths along the other, which keeps
    // noise across the feature's direction low.
    const std::vector<float> ex = separable(luminance, width, height, first, smooth);
    const std::vector<float> ey = separable(luminance, width, height, smooth, first);
    const std::vector<float> px = separable(luminance, width, height, second, smooth);
    const std::vector<float> py = separable(luminance, width, height, smooth, second);
    out.edge.resize(count);
    out.point.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The length of the two responses is used, so horizontal and vertical features of equal
        // strength count the same.
        out.edge[i] = std::sqrt(ex[i] * ex[i] + ey[i] * ey[i]);
        out.point[i] = std::sqrt(px[i] * px[i] + py[i] * py[i]);
    }
    return out;
}

} // namespace

// The distance equals the monitor width here, so it cancels out and leaves 3840 * pi / 180, about
// 67.02.
const double defaultPixelsPerDegree = pixelsPerDegree(0.7, 0.7, 3840.0);

double pixelsPerDegree(double distance, double monitorWidth, double columns)
{
    // Takes the length covered by one degree as distance * pi / 180, the small-angle form.
    // distance and monitorWidth only need to share a unit.
    return distance * (columns / monitorWidth) * (3.14159265358979323846 / 180.0);
}

std::vector<float> flipMapRgb(const float* reference, const float* test, int width, int height, double ppd)
{
    // Written as a negation so that a NaN density is rejected too.
    if (!reference || !test || width <= 0 || height <= 0 || !(ppd > 0.0))
        return {};
    const Prepared r = prepare(reference, width, height, ppd);
    const Prepared t = prepare(test, width, height, ppd);
    const float cmax = maxColourDistance();
    // cmax is already raised to qc, as e is below, so the two can be compared directly.
    const float k = pc * cmax;
    const std::size_t count = std::size_t(width) * height;
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float e = std::pow(hyab(&r.lab[3 * i], &t.lab[3 * i]), qc);
        // Both branches give 0.95 at e = k, so the mapping has no step. e = k / 2 gives 0.475 and
        // e = cmax gives 1.
        const float colour = e < k ? (pt / k) * e : pt + ((e - k) / (cmax - k)) * (1.0f - pt);
        // Each response lies within -1 to 1, so a magnitude is at most the square root of 2 and
        // the division brings the difference into 0 to 1.
        const float features = std::pow(
            std::max(std::fabs(r.edge[i] - t.edge[i]), std::fabs(r.point[i] - t.point[i])) / std::sqrt(2.0f), qf);
        // A feature difference shrinks the exponent and so raises the error: colour 0.25 with
        // features 0.5 gives 0.5. Without a feature difference the colour error passes unchanged.
        out[i] = std::pow(colour, 1.0f - features);
    }
    return out;
}

std::vector<float> flipMap(const float* reference, const float* test, int width, int height, double ppd)
{
    if (!reference || !test || width <= 0 || height <= 0)
        return {};
    const std::size_t count = std::size_t(width) * height;
    std::vector<float> a(3 * count), b(3 * count);
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            // Three equal channels form a grey with almost no chroma, so lightness and features
            // decide the result.
            a[3 * i + c] = reference[i];
            b[3 * i + c] = test[i];
        }
    return flipMapRgb(a.data(), b.data(), width, height, ppd);
}

// A null mask counts every value; otherwise the mask needs one entry per value. With nothing to
// count, as for an empty map, the mean is 0.
double maskedMean(const std::vector<float>& values, const unsigned char* mask)
{
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!mask || mask[i]) {
            sum += values[i];
            ++n;
        }
    return n ? sum / static_cast<double>(n) : 0.0;
}

ImageMetrics compareImages(const float* a, const float* b, const unsigned char* mask, int width, int height, double ppd)
{
    ImageMetrics metrics;
    if (!a || !b || width <= 0 || height <= 0)
        return metrics;
    const std::size_t count = std::size_t(width) * height;
    auto counts = [&](std::size_t i) { return !mask || mask[i] != 0; };

    double squares = 0.0;
    // Pixels outside the mask stay 0 in all six arrays, so they add neither value nor weight to a
    // neighbour's window.
    std::vector<double> m(count), ma(count), mb(count), maa(count), mbb(count), mab(count);
    for (std::size_t i = 0; i < count; ++i) {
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
    // With a peak of 1, a mean squared error of 0.01 gives 20 dB. Identical images would divide by
    // 0 and are reported as infinity.
    metrics.psnr = mse > 0.0 ? 10.0 * std::log10(1.0 / mse) : std::numeric_limits<double>::infinity();

    const std::vector<double> w = windowSums(m, width, height);
    const std::vector<double> sa = windowSums(ma, width, height), sb = windowSums(mb, width, height);
    const std::vector<double> saa = windowSums(maa, width, height), sbb = windowSums(mbb, width, height);
    const std::vector<double> sab = windowSums(mab, width, height);
    double total = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!counts(i))
            continue;
        // At least 1 here: a counted pixel adds its own centre tap, exp(0) = 1, so the divisions
        // below are defined.
        const double weight = w[i];
        const double muA = sa[i] / weight, muB = sb[i] / weight;
        // Rounding can make the variance of a flat window slightly negative, hence the floor at 0.
        const double varA = std::max(0.0, saa[i] / weight - muA * muA);
        const double varB = std::max(0.0, sbb[i] / weight - muB * muB);
        const double cov = sab[i] / weight - muA * muB;
        total += ((2.0 * muA * muB + c1) * (2.0 * cov + c2)) / ((muA * muA + muB * muB + c1) * (varA + varB + c2));
    }
    metrics.ssim = total / static_cast<double>(metrics.pixels);
    // FLIP runs over the whole image and the mask applies only to the mean, so pixels outside it
    // still affect neighbours within the filter radius.
    metrics.flip = maskedMean(flipMap(a, b, width, height, ppd), mask);
    return metrics;
}

std::vector<float> channelOf(const std::vector<float>& rgba, int channel)
{
    // channel must be 0 to 3; leftover floats that do not fill a pixel are dropped by the
    // division.
    std::vector<float> out(rgba.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = rgba[4 * i + channel];
    return out;
}

std::vector<unsigned char> geometryMask(const std::vector<float>& positionRgba)
{
    std::vector<unsigned char> out(positionRgba.size() / 4);
    // The fourth component decides: above 0 the pixel counts, while 0, negative values and NaN
    // leave it out.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = positionRgba[4 * i + 3] > 0.0f ? 1 : 0;
    return out;
}

} // namespace Kavren
