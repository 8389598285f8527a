#pragma once

#include <QImage>
#include <gtest/gtest.h>
#include <string>

namespace Kavren {
namespace Test {

// Reads the bound read framebuffer (rows flipped so row 0 is the top).
QImage readFramebuffer(int x, int y, int width, int height);
// RGBA floats of the bound read framebuffer at one pixel.
void readPixel(int x, int y, float rgba[4]);

// Compares two images channel by channel: at most maxDelta per channel (0-255)
// and a mean absolute difference of at most maxMean. On failure both images
// and the difference are saved under $KAVREN_TEST_OUTPUT (or /tmp) with
// `name` as prefix, and the message says where the worst pixel is.
::testing::AssertionResult imagesMatch(const QImage& actual, const QImage& expected, int maxDelta, double maxMean,
                                       const std::string& name);

// Directory where failing tests leave their images.
std::string outputDirectory();

} // namespace Test
} // namespace Kavren
