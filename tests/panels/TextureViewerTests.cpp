/*
 * Tests a texture viewer widget and a texture comparison widget against float textures whose
 * contents are computed in the tests, so expected probes, mapped bytes, saved files and error
 * figures come from the same numbers. Both fixtures make a GL context current, reset the
 * registries and upload named textures in SetUp; the widgets then find those textures by name. The
 * viewer fixture also shows a window and refreshes it before the test body runs. Texture data
 * counts rows from the bottom while QImage counts them from the top, so most checks on pictures
 * flip y.
 */
#include <GL/glew.h>

#include "panels/QTCompareWidget.h"
#include "render/FalseColour.h"
#include "render/ImageMetrics.h"
#include "panels/QTTextureViewer.h"

#include "app/Registries.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "panels/Dialogs.h"
#include "render/RenderTestSupport.h"
#include "support/TestFiles.h"

#include <QImage>
#include <QLabel>
#include <QApplication>
#include <QMouseEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace Kavren;

namespace {

// The two sizes differ, so swapped axes show up as wrong values, and both are odd, so one texel,
// (2, 1), lies exactly in the middle. The centring test depends on that.
constexpr int W = 5;
constexpr int H = 3;

// Texel (x, y), y counted from the bottom row: values no 8-bit or half
// float could hold.
float value(int x, int y, int c)
{
    // R varies with x alone and G with y alone, while B needs both. Over the 5 x 3 grid G runs
    // from -0.3 to 1999.7, B from -2.5 to 5.5 (-2.5 + 4 * 2) and A up to about 14. The ranges
    // typed in the mapping test are built on these limits, so changing a formula or the grid means
    // changing them too.
    switch (c) {
    case 0:
        return 0.5f * x + 0.0123456789f;
    case 1:
        return 1000.0f * y - 0.3f;
    case 2:
        return -2.5f + x * y;
    default:
        return 1.0e-7f * (x + 1) + 7.0f * y;
    }
}

// Nine significant digits are enough to identify any 32-bit float, so parsing this text gives back
// the same bits. With fewer digits two neighbouring floats could print alike.
std::string exact(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

// Holds one viewer on a 5 x 3 RGBA float texture registered as "known". GoogleTest builds a new
// fixture for each test, so zoom, channel and range settings don't carry over.
class TextureViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        std::vector<float> texels;
        // Rows are appended bottom first with x running fastest, which is the order GL takes them
        // in, so value(x, y, c) describes texel (x, y) without a flip.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 4; ++c)
                    texels.push_back(value(x, y, c));
        TextureRegistry::instance().createTexture2D("known", W, H, GL_RGBA32F_ARB, texels.data(), false);
        textureViewer = new QTTextureViewer("known");
        textureViewer->resize(400, 400);
        textureViewer->show();
        // A failed ASSERT here skips the test body, but TearDown still runs and deletes the
        // viewer.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(textureViewer));
        ASSERT_TRUE(textureViewer->refresh());
    }
    void TearDown() override
    {
        // The viewer goes first, while the registry still holds the texture it shows. The context
        // is then made current again before the registries are reset, because GL calls act on
        // whichever context is current.
        delete textureViewer;
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }
    // The shown byte of texel (x, y) in channel c of the shown image.
    int shownByte(int x, int y, int c) const
    {
        // QImage rows start at the top, so texel row 0 is read from image row H - 1 = 2. Any c
        // other than 0 or 1 reads blue.
        const QColor colour = textureViewer->getShownImage().pixelColor(x, H - 1 - y);
        return c == 0 ? colour.red() : c == 1 ? colour.green() : colour.blue();
    }

    // Null until SetUp creates it, so the delete in TearDown does nothing if SetUp stops earlier.
    QTTextureViewer* textureViewer = nullptr;
    Kavren::Test::ScopedWorkingDirectory dir;
};

TEST_F(TextureViewerTest, ProbeShowsTheExactFloatsAndCoordinates)
{
    ASSERT_EQ(textureViewer->getTexelWidth(), W);
    ASSERT_EQ(textureViewer->getTexelHeight(), H);
    // A corner and two texels with unequal x and y, so exchanged coordinates would be noticed. At
    // (3, 2), for example, B is -2.5 + 3 * 2 and prints as 3.5.
    for (const auto& at : {std::make_pair(0, 0), std::make_pair(3, 2), std::make_pair(4, 1)}) {
        const QString text = textureViewer->probe(at.first, at.second);
        const std::string expected =
            "x " + std::to_string(at.first) + " y " + std::to_string(at.second) + ": R " +
            exact(value(at.first, at.second, 0)) + " G " + exact(value(at.first, at.second, 1)) + " B " +
            exact(value(at.first, at.second, 2)) + " A " + exact(value(at.first, at.second, 3));
        EXPECT_EQ(text.toStdString(), expected);
        // Read back bit for bit.
        EXPECT_EQ(std::strtof(exact(value(at.first, at.second, 3)).c_str(), nullptr), value(at.first, at.second, 3));
    }
    // Valid columns are 0 to W - 1, so W is the first one outside.
    EXPECT_EQ(textureViewer->probe(W, 0).toStdString(), "probe: outside the texture");
}

TEST_F(TextureViewerTest, TheCursorProbesTheTexelUnderItAtAnyZoom)
{
    textureViewer->setZoom(8.0);
    // The image's top-left is at the view's (0, 0): texel (1, 0) is the
    // second column of the bottom row.
    // Sent straight to the view: QTest::mouseMove goes through the X server's
    // cursor, whose event may arrive after the check.
    QMouseEvent move(QEvent::MouseMove, QPointF(1 * 8 + 3, (H - 1) * 8 + 5), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // The event is at view pixel (11, 21). At zoom 8 that is column 11 / 8 = 1 and picture row 21
    // / 8 = 2, the lowest of three, hence texel y 0.
    QApplication::sendEvent(textureViewer->getView(), &move);
    EXPECT_TRUE(textureViewer->probeText().startsWith("x 1 y 0: R " + QString::fromStdString(exact(value(1, 0, 0)))));
    // Enlarged texels are blocks of one colour (nearest neighbour).
    const QImage view = textureViewer->getView()->grab().toImage();
    // Pixel (8, 0) starts the block of texel (1, 2) in the top row. The block covers pixels 8 to
    // 15 both ways from there, and pixel 16 already belongs to texel (2, 2), which has another
    // colour.
    const QColor corner = view.pixelColor(8, 0);
    for (int dy = 0; dy < 8; ++dy)
        for (int dx = 0; dx < 8; ++dx)
            EXPECT_EQ(view.pixelColor(8 + dx, dy), corner);
    EXPECT_NE(view.pixelColor(16, 0), corner);
}

// One display setting together with the texel component it should be computed from. Depth reads
// component 3, the same as A.
struct MappingCase {
    ViewerChannel channel;
    int source; // texel component shown
    float low;
    float high;
    float exposure;
};

TEST_F(TextureViewerTest, TypedRangeAndExposureMapEveryTexelAsStated)
{
    const MappingCase cases[] = {
        {ViewerChannel::R, 0, 0.0f, 2.0f, 0.0f},     {ViewerChannel::G, 1, -0.3f, 1999.7f, 0.0f},
        {ViewerChannel::B, 2, -2.5f, 5.5f, 1.0f},    {ViewerChannel::A, 3, 0.0f, 14.0f, -1.0f},
        {ViewerChannel::Depth, 3, 0.0f, 7.0f, 0.0f}, {ViewerChannel::RGBA, 0, 0.0f, 1.0f, 2.0f},
    };
    // The viewer is reused from case to case, so channel, range and exposure are all set again
    // each time.
    for (const MappingCase& m : cases) {
        textureViewer->setChannel(m.channel);
        textureViewer->setRange(m.low, m.high);
        textureViewer->setExposure(m.exposure);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The range is applied first and the exposure then multiplies by a power of two.
                // For B at (1, 2) the value is -0.5, so t = 2 / 8 * 2 = 0.5, and 127.5 rounds to
                // 128. In the Depth case row 2 gives t = 2, which is clamped to 255.
                const double t =
                    (double(value(x, y, m.source)) - m.low) / (double(m.high) - m.low) * std::exp2(m.exposure);
                const int expected = static_cast<int>(std::lround(std::min(1.0, std::max(0.0, t)) * 255.0));
                EXPECT_EQ(shownByte(x, y, 0), expected) << int(m.channel) << " at " << x << "," << y;
                // A single channel is drawn as grey, so blue must equal red. In RGBA mode blue
                // comes from its own component, and only red is compared.
                if (m.channel != ViewerChannel::RGBA) {
                    EXPECT_EQ(shownByte(x, y, 2), expected) << "grey";
                }
            }
    }
}

TEST_F(TextureViewerTest, AutoRangeStretchesTheShownChannelFromItsMinimumToItsMaximum)
{
    textureViewer->setChannel(ViewerChannel::G);
    textureViewer->setAutoRange(true);
    const ChannelMapping m = textureViewer->mapping();
    // G depends on y alone, so its minimum is found all along the bottom row and its maximum along
    // the top one. Row 1 lies halfway between them, and about 127.5 rounds up to 128.
    EXPECT_EQ(m.low, value(0, 0, 1));
    EXPECT_EQ(m.high, value(0, H - 1, 1));
    EXPECT_EQ(shownByte(2, 0, 0), 0);
    EXPECT_EQ(shownByte(2, H - 1, 0), 255);
    EXPECT_EQ(shownByte(2, 1, 0), 128);
}

TEST_F(TextureViewerTest, ItOpensFittedToItsViewAndCentred)
{
    const QWidget* view = textureViewer->getView();
    // The smaller ratio is the largest zoom at which the whole texture still fits in both
    // directions.
    const double fit = std::min(double(view->width()) / W, double(view->height()) / H);
    EXPECT_DOUBLE_EQ(textureViewer->getZoom(), fit);
    // The texture fills the view's width; its middle texel is at the centre.
    const QImage picture = textureViewer->getView()->grab().toImage();
    // Taken from the picture grabbed at the fitted zoom, before setZoom(1.0) changes what lies at
    // the centre of the view.
    const QColor middle = picture.pixelColor(view->width() / 2, view->height() / 2);
    textureViewer->setZoom(1.0);
    EXPECT_EQ(middle, QColor(textureViewer->getShownImage().pixel(W / 2, H / 2)));
}

TEST_F(TextureViewerTest, TheProbeFollowsTheTextureUnderAStillCursor)
{
    // Besides returning the text, this call sets the texel that probeText() reports after the
    // refresh, with no further mouse event.
    const QString before = textureViewer->probe(2, 1);
    std::vector<float> changed(W * H * 4, 0.25f);
    Texture* texture = TextureRegistry::instance().find("known");
    texture->bind();
    // Overwrites the texels in place: name, size and texture object stay as they were, so only a
    // new read by refresh() can reveal the change.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_FLOAT, changed.data());
    texture->unbind();
    ASSERT_TRUE(textureViewer->refresh());
    EXPECT_NE(textureViewer->probeText(), before);
    EXPECT_EQ(textureViewer->probeText(), "x 2 y 1: R 0.25 G 0.25 B 0.25 A 0.25");
}

TEST(TextureViewerRangeTest, DepthAutoRangeIsOverTheGeometryOnly)
{
    // Two texels of geometry at 3 and 5 in front of the camera, two of
    // background cleared to 0.
    const std::vector<float> texels = {0, 0, 0, 3.0f, 0, 0, 0, 0.0f, 0, 0, 0, 5.0f, 0, 0, 0, 0.0f};
    float low = 0.0f, high = 0.0f;
    channelRange(texels, ViewerChannel::Depth, low, high);
    EXPECT_EQ(low, 3.0f);
    EXPECT_EQ(high, 5.0f);
    // The alpha channel of the same texels keeps every value.
    channelRange(texels, ViewerChannel::A, low, high);
    EXPECT_EQ(low, 0.0f);
    // Only background: the plain (0, 1).
    channelRange(std::vector<float>(8, 0.0f), ViewerChannel::Depth, low, high);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 1.0f);
}

TEST_F(TextureViewerTest, SavedFilesHoldTheExactFloatsOrTheShownBytes)
{
    // A channel and range are chosen so that the display differs from the data: the float files
    // must ignore both, while the PNG must reflect them.
    textureViewer->setChannel(ViewerChannel::B);
    textureViewer->setRange(-2.5f, 5.5f);
    const std::string base = dir.path() + "/known";
    ASSERT_TRUE(textureViewer->saveAs(QString::fromStdString(base + ".exr")));
    ASSERT_TRUE(textureViewer->saveAs(QString::fromStdString(base + ".pfm")));
    // The responder answers in place of the save dialog, so askSaveAs() needs no user. It holds a
    // reference to the local base and must be removed before this test ends.
    Dialogs::setSaveFileResponder(
        [&](const QString&, const QString&, const QString&) { return QString::fromStdString(base + ".png"); });
    textureViewer->askSaveAs();
    Dialogs::setSaveFileResponder(nullptr);

    FloatImage exr;
    FloatImage pfm;
    ASSERT_TRUE(readEXR(base + ".exr", exr));
    ASSERT_TRUE(readPFM(base + ".pfm", pfm));
    ASSERT_EQ(exr.width, W);
    ASSERT_EQ(exr.height, H);
    ASSERT_EQ(pfm.width, W);
    ASSERT_EQ(pfm.height, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Both readers return the bottom row first, so the index needs no flip. All four
            // components are compared for EXR, but only the first three for PFM.
            const Vec4f& e = exr.texels[static_cast<std::size_t>(y * W + x)];
            const Vec4f& p = pfm.texels[static_cast<std::size_t>(y * W + x)];
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(e[c], value(x, y, c)) << x << "," << y << " channel " << c;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(p[c], value(x, y, c)) << x << "," << y << " channel " << c;
        }
    const QImage png(QString::fromStdString(base + ".png"));
    ASSERT_FALSE(png.isNull());
    // QImage equality also compares the pixel format, and a loaded PNG may use another one, so it
    // is converted first.
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), textureViewer->getShownImage());
}

TEST_F(TextureViewerTest, AnUnregisteredTextureIsSaidToBeUnreadable)
{
    // A local viewer, destroyed before TearDown resets the registries.
    QTTextureViewer missing("nothing here");
    EXPECT_FALSE(missing.refresh());
    EXPECT_TRUE(missing.windowTitle().endsWith("(not readable)"));
}

} // namespace

namespace {

// Two 4 x 2 float textures: B is A with one texel's red raised by 0.5.
class CompareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        std::vector<float> first;
        // Red is constant at 0.25, so the single raised texel of B is the only difference in that
        // channel.
        for (int i = 0; i < 8; ++i)
            first.insert(first.end(), {0.25f, 0.5f, 0.125f * i, 1.0f});
        std::vector<float> second = first;
        second[0] += 0.5f; // texel (0, 0): the bottom-left one
        TextureRegistry::instance().createTexture2D("A", 4, 2, GL_RGBA32F_ARB, first.data(), false);
        TextureRegistry::instance().createTexture2D("B", 4, 2, GL_RGBA32F_ARB, second.data(), false);
        // Takes just the first four texels of the array. Its purpose in the tests is its size,
        // which doesn't match A.
        TextureRegistry::instance().createTexture2D("small", 2, 2, GL_RGBA32F_ARB, first.data(), false);
    }
    void TearDown() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }
    // Built with the fixture, before SetUp registers the textures, so the names have to be looked
    // up when compare() is called.
    QTCompareWidget dock;
};

TEST_F(CompareTest, RmseAndPsnrOfTwoTexturesAreExact)
{
    ASSERT_TRUE(dock.compare("texture: A", "texture: B"));
    // kavren-render's definition, the first channel: one of 8 values differs
    // by 0.5, MSE 0.25 / 8. No pipeline, no G-buffer: every pixel counts.
    EXPECT_DOUBLE_EQ(dock.getRmse(), std::sqrt(0.25 / 8.0));
    // The peak is 1, so PSNR is 10 log10(1 / MSE). With MSE 1/32 that is 15.05 dB, and the RMSE is
    // 0.176777.
    EXPECT_DOUBLE_EQ(dock.getPsnr(), 10.0 * std::log10(8.0 / 0.25));
    EXPECT_EQ(dock.getPixels(), 8u);
    EXPECT_FALSE(dock.getGeometryOnly());
    EXPECT_TRUE(dock.getFigures()->text().startsWith("RMSE 0.176777"));
    EXPECT_TRUE(
        dock.getFigures()->text().endsWith("15.05 dB   (R channel over all 8 pixels (no G-buffer of this size))"))
        << dock.getFigures()->text().toStdString();
    // Rows top first: texel (0, 0) is the second row's first pixel.
    const std::vector<float> ra(8, 0.25f);
    std::vector<float> rb = ra;
    // The picture is 4 wide, so index 4 is the first pixel of the second row, holding 0.25 + 0.5.
    rb[4] = 0.75f;
    EXPECT_DOUBLE_EQ(dock.getFlip(), compareImages(ra.data(), rb.data(), nullptr, 4, 2).flip);
    EXPECT_GT(dock.getFlip(), 0.0);
    ASSERT_TRUE(dock.compare("texture: A", "texture: A"));
    EXPECT_EQ(dock.getRmse(), 0.0);
    // Equal pictures have an MSE of 0, which makes the PSNR infinite rather than an error.
    EXPECT_TRUE(std::isinf(dock.getPsnr()));
    // compare() refuses textures of different sizes, and names that aren't registered, by
    // returning false.
    EXPECT_FALSE(dock.compare("texture: A", "texture: small"));
    EXPECT_FALSE(dock.compare("texture: A", "texture: none"));
}

TEST_F(CompareTest, TheWipeShowsALeftOfTheLineAndBRightAndTheDifferenceIsScaled)
{
    // Texture B is passed first, so it takes the left side of the wipe, which the widget calls A.
    ASSERT_TRUE(dock.compare("texture: B", "texture: A"));
    dock.setMode(QTCompareWidget::Wipe);
    dock.setWipe(0.5);
    // The bottom row is the picture's second row; texel (0, 0) differs.
    EXPECT_EQ(dock.composed().pixelColor(0, 1).red(), 191); // B: 0.75
    // With the line at the left edge the whole picture comes from the second texture: 0.25 * 255 =
    // 63.75, shown as 64.
    dock.setWipe(0.0);
    EXPECT_EQ(dock.composed().pixelColor(0, 1).red(), 64); // A: 0.25
    dock.setMode(QTCompareWidget::Difference);
    dock.setScale(1.5);
    EXPECT_EQ(dock.composed().pixelColor(0, 1).red(), 191); // |0.5| x 1.5 = 0.75
    EXPECT_EQ(dock.composed().pixelColor(1, 1), QColor(0, 0, 0));
}

// The maps in false colour: B - A is +0.5 at texel (0, 0) and 0 elsewhere;
// with x 2 the signed scale runs from -0.5 to +0.5, so that texel takes
// magma's brightest colour and the others its middle one; a colour bar
// stands beside the picture.
TEST_F(CompareTest, ErrorMapsShowTheDifferenceInFalseColourWithABar)
{
    ASSERT_TRUE(dock.compare("texture: B", "texture: A"));
    dock.setScale(2.0);
    auto colourOf = [](double t) {
        float rgb[3];
        magma(t, rgb);
        // Adding 0.5 before the cast rounds to the nearest byte, where the cast alone would cut
        // the fraction off.
        return QColor(int(rgb[0] * 255 + 0.5f), int(rgb[1] * 255 + 0.5f), int(rgb[2] * 255 + 0.5f));
    };
    dock.setMode(QTCompareWidget::SignedMap);
    // The texture is 4 pixels wide, so the remaining width, more than 16, belongs to the bar and
    // its surroundings.
    EXPECT_GT(dock.composed().width(), 4 + 16);
    EXPECT_EQ(dock.composed().pixelColor(0, 1), colourOf(1.0));
    EXPECT_EQ(dock.composed().pixelColor(1, 1), colourOf(0.5));
    EXPECT_EQ(dock.composed().text("caption"), "A - B from -0.5 to 0.5");
    dock.setMode(QTCompareWidget::AbsoluteMap);
    // The absolute map starts at 0: |0.5| * 2 = 1 reaches the top colour, and equal texels get the
    // bottom one rather than the middle.
    EXPECT_EQ(dock.composed().pixelColor(0, 1), colourOf(1.0));
    EXPECT_EQ(dock.composed().pixelColor(1, 1), colourOf(0.0));
    dock.setMode(QTCompareWidget::FlipMap);
    EXPECT_EQ(dock.composed().text("caption"), "FLIP from 0 to 1");
    std::vector<float> ra(8, 0.25f), rb = ra;
    ra[4] = 0.75f;
    const std::vector<float> map = flipMap(ra.data(), rb.data(), 4, 2);
    EXPECT_EQ(dock.composed().pixelColor(0, 1), colourOf(map[4]));
    // Index 3 is the end of the top row, in the column farthest from the changed pixel, so its
    // error must be smaller than the one at index 4.
    EXPECT_EQ(dock.composed().pixelColor(3, 0), colourOf(map[3]));
    EXPECT_GT(map[4], map[3]);
}

} // namespace
