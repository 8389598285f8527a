/*
 * Reads pixels back from OpenGL and compares images with a tolerance, leaving PNG files as
 * evidence when a comparison fails. A comparison brings both images to one format, checks their
 * sizes, then gathers the largest and the mean channel difference in a single pass while painting
 * a difference image. Nothing is written to disk when the images match.
 */
#include <GL/glew.h>

#include "support/ImageCompare.h"

#include <QDir>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace Kavren {
namespace Test {

QImage readFramebuffer(int x, int y, int width, int height)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    // The copy below assumes rows exactly width * 4 bytes apart; a pack alignment of 8 would pad
    // rows of odd width. The setting stays in force after the call.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    QImage image(width, height, QImage::Format_RGBA8888);
    // OpenGL returns the bottom row first: with height 3, image row 0 is copied from source row 2.
    for (int row = 0; row < height; ++row)
        std::copy_n(&pixels[static_cast<size_t>(height - 1 - row) * width * 4], width * 4, image.scanLine(row));
    return image;
}

void readPixel(int x, int y, float rgba[4]) { glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, rgba); }

std::string outputDirectory()
{
    const char* dir = std::getenv("KAVREN_TEST_OUTPUT");
    // A variable that is set but empty counts as unset.
    const std::string path = dir && *dir ? dir : "/tmp/kavren-test-output";
    QDir().mkpath(QString::fromStdString(path));
    return path;
}

::testing::AssertionResult imagesMatch(const QImage& actualIn, const QImage& expectedIn, int maxDelta, double maxMean,
                                       const std::string& name)
{
    // With both images in RGBA8888, the same byte offset means the same channel, and x % 4 == 3 is
    // alpha.
    const QImage actual = actualIn.convertToFormat(QImage::Format_RGBA8888);
    const QImage expected = expectedIn.convertToFormat(QImage::Format_RGBA8888);
    auto save = [&](const QImage* diff) {
        const QString base = QString::fromStdString(outputDirectory() + "/" + name);
        actual.save(base + "-actual.png");
        expected.save(base + "-expected.png");
        if (diff)
            diff->save(base + "-diff.png");
        return base.toStdString();
    };
    if (actual.size() != expected.size()) {
        const std::string where = save(nullptr);
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << " instead of "
                                             << expected.width() << "x" << expected.height() << "; saved " << where;
    }
    QImage diff(actual.size(), QImage::Format_RGBA8888);
    int worst = 0;
    int worstX = 0;
    int worstY = 0;
    double total = 0.0;
    for (int y = 0; y < actual.height(); ++y) {
        const uchar* a = actual.constScanLine(y);
        const uchar* e = expected.constScanLine(y);
        uchar* d = diff.scanLine(y);
        for (int x = 0; x < actual.width() * 4; ++x) {
            const int delta = std::abs(int(a[x]) - int(e[x]));
            total += delta;
            // Differences are amplified fourfold to be visible: 10 becomes 40, and 64 or more
            // saturates at 255. Alpha is drawn opaque, yet its delta still counts towards both
            // limits.
            d[x] = (x % 4 == 3) ? 255 : static_cast<uchar>(std::min(255, delta * 4));
            // The strict comparison keeps the first of equal maxima. x counts bytes, so byte 13
            // belongs to pixel 3.
            if (delta > worst) {
                worst = delta;
                worstX = x / 4;
                worstY = y;
            }
        }
    }
    // The mean is per channel: one delta of 8 in a 2x2 image gives 8 / 16 = 0.5.
    const double mean = total / (static_cast<double>(actual.width()) * actual.height() * 4);
    if (worst <= maxDelta && mean <= maxMean)
        return ::testing::AssertionSuccess();
    const std::string where = save(&diff);
    return ::testing::AssertionFailure() << "largest channel difference " << worst << " at (" << worstX << ", "
                                         << worstY << "), mean " << mean << " (allowed " << maxDelta << ", " << maxMean
                                         << "); images saved as " << where << "-*.png";
}

} // namespace Test
} // namespace Kavren
