/*
 * Checks that the pixel history dock lists, for one pixel, the texels that a pipeline's passes
 * read and write, with the same values as the texture viewer reports. Each test chooses a
 * pipeline, renders a frame and searches a texture's texels for a suitable spot, so no position is
 * fixed beforehand. It then pins that spot, by a Shift-click in the viewer or directly through a
 * texture viewer, and compares the dock's rows with probe text. A texture viewer is refreshed
 * before its texels are used, since they may be older than the last frame.
 */
#include "app/AnalysisTools.h"
#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/GpuProgramParameterWidgets.h"
#include "panels/QTGpuProgramWidget.h"
#include "panels/QTPixelHistoryWidget.h"
#include "panels/QTTextureViewer.h"
#include "support/BundledWindow.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QTableWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

using PixelHistoryTest = Kavren::Test::BundledWindowFixture;

// The texture viewer's probe line for a row's texel and values.
QString probeLine(const Kavren::PixelHistoryRow& row)
{
    // Nine significant digits tell any two different floats apart, so equal lines mean equal
    // values. A row at x 3, y 4 holding 0.5, 0, 0, 1 gives `x 3 y 4: R 0.5 G 0 B 0 A 1`.
    QString line = QString("x %1 y %2:").arg(row.x).arg(row.y);
    const char* names[] = {" R ", " G ", " B ", " A "};
    for (int c = 0; c < 4; ++c) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(row.rgba[c]));
        line += names[c] + QString::fromLatin1(text);
    }
    return line;
}

TEST_F(PixelHistoryTest, ShiftClickInTheViewerListsEveryTextureOfThePipelinePassByPass)
{
    choose("AO: sphere SSAO");
    frame();
    // A viewer pixel on the knot: where the position texture holds a depth.
    graph->viewTexture("gbufferPosition");
    Kavren::QTTextureViewer* positions = graph->findChildren<Kavren::QTTextureViewer*>().front();
    ASSERT_TRUE(positions->refresh());
    // A negative x means that nothing is found yet; both loops stop at the first hit.
    QPoint at(-1, -1);
    for (int y = 300; y < 768 && at.x() < 0; y += 4)
        for (int x = 300; x < 1024 && at.x() < 0; x += 4) {
            // Widget rows count from the top and texture rows from the bottom, hence 767 - y.
            // Viewer pixel (512, 383) gives texel (400, 300). A texel is four floats, and + 3
            // picks the last one.
            const int tx = x * 800 / 1024, ty = (767 - y) * 600 / 768;
            if (positions->texels()[(static_cast<std::size_t>(ty) * 800 + tx) * 4 + 3] > 0.0f)
                at = QPoint(x, y);
        }
    ASSERT_GE(at.x(), 0);
    QTest::mouseClick(viewer, Qt::LeftButton, Qt::ShiftModifier, at);
    Kavren::QTPixelHistoryWidget* dock = window->tools()->pixelHistoryDock();
    ASSERT_TRUE(dock->isVisible());
    ASSERT_TRUE(dock->isPinned());
    EXPECT_TRUE(dock->heading()->text().contains(QString("viewer pixel %1, %2").arg(at.x()).arg(at.y())));
    const std::vector<Kavren::PixelHistoryRow>& rows = dock->rows();

    // Pass by pass in pipeline order: each pass's reads, then its writes.
    std::vector<std::string> passes;
    // A name is added only when it differs from the one before, so a pass whose rows were not
    // adjacent would appear twice and fail the comparison.
    for (const Kavren::PixelHistoryRow& row : rows)
        if (passes.empty() || passes.back() != row.pass)
            passes.push_back(row.pass);
    EXPECT_EQ(passes, (std::vector<std::string>{"gbuffer", "ssaoSphere", "aoBlur", "composite", "output"}));
    // The cast gives both returns the same pointer type, which the lambda's deduced return type
    // needs.
    auto find = [&](const std::string& pass, const std::string& texture, bool written) {
        for (const Kavren::PixelHistoryRow& row : rows)
            if (row.pass == pass && row.texture == texture && row.written == written)
                return &row;
        return static_cast<const Kavren::PixelHistoryRow*>(nullptr);
    };
    const Kavren::PixelHistoryRow* position = find("gbuffer", "gbufferPosition", true);
    ASSERT_NE(position, nullptr);
    ASSERT_NE(find("ssaoSphere", "gbufferPosition", false), nullptr);
    ASSERT_NE(find("ssaoSphere", "aoRaw", true), nullptr);
    ASSERT_NE(find("composite", "finalImage", true), nullptr);
    ASSERT_NE(find("output", "finalImage", false), nullptr);
    // Passes draw 800 x 600 over the whole 1024 x 768 viewer.
    EXPECT_EQ(position->x, static_cast<int>((at.x() + 0.5) * 800 / 1024));
    // The half takes the pixel's centre: y 383 gives 384.5 * 600 / 768 = 300.39, cut to 300.
    EXPECT_EQ(position->y, static_cast<int>((767 - at.y() + 0.5) * 600 / 768));
    // The knot is there: a position in front of the camera.
    EXPECT_GT(position->rgba[3], 0.0f);
    EXPECT_EQ(dock->table()->rowCount(), static_cast<int>(rows.size()));

    // Every value is what the texture viewer's probe reads at that texel.
    for (const char* texture : {"gbufferPosition", "gbufferNormal", "aoRaw", "aoBlurred", "finalImage"}) {
        graph->viewTexture(texture);
        Kavren::QTTextureViewer* textureViewer = nullptr;
        // Viewers opened for other textures may still exist, so the right one is picked by name.
        for (Kavren::QTTextureViewer* v : graph->findChildren<Kavren::QTTextureViewer*>())
            if (v->textureName() == texture)
                textureViewer = v;
        ASSERT_NE(textureViewer, nullptr);
        ASSERT_TRUE(textureViewer->refresh());
        for (const Kavren::PixelHistoryRow& row : rows)
            if (row.texture == texture) {
                ASSERT_TRUE(row.readable) << texture;
                EXPECT_EQ(textureViewer->probe(row.x, row.y), probeLine(row)) << row.pass << " " << texture;
            }
    }
}

TEST_F(PixelHistoryTest, ShiftClickInATextureViewerPinsItsTexelAndTheValuesFollowEdits)
{
    choose("AO: sphere SSAO");
    frame();
    graph->viewTexture("aoRaw");
    Kavren::QTTextureViewer* textureViewer = graph->findChildren<Kavren::QTTextureViewer*>().front();
    ASSERT_TRUE(textureViewer->refresh());
    // A texel of the knot that is partly occluded.
    int px = -1, py = -1;
    const std::vector<float>& texels = textureViewer->texels();
    // Texels are stored row by row, so with a width of 800 index 1605 is x 5, y 2. The first one
    // with a red value strictly between 0.1 and 0.9 is taken.
    for (int i = 0; i < textureViewer->texelWidth() * textureViewer->texelHeight() && px < 0; ++i)
        if (texels[static_cast<std::size_t>(i) * 4] > 0.1f && texels[static_cast<std::size_t>(i) * 4] < 0.9f) {
            px = i % textureViewer->texelWidth();
            py = i / textureViewer->texelWidth();
        }
    ASSERT_GE(px, 0);
    textureViewer->pin(px, py);
    Kavren::QTPixelHistoryWidget* dock = window->tools()->pixelHistoryDock();
    ASSERT_TRUE(dock->isVisible());
    EXPECT_TRUE(dock->heading()->text().contains(QString("aoRaw texel %1, %2").arg(px).arg(py)));
    // Searches the dock's rows afresh on each call and returns a copy, so later calls see updated
    // values. With no matching row it returns a default one.
    auto aoRaw = [&] {
        for (const Kavren::PixelHistoryRow& row : dock->rows())
            if (row.texture == "aoRaw" && row.written)
                return row;
        return Kavren::PixelHistoryRow();
    };
    EXPECT_EQ(aoRaw().x, px);
    EXPECT_EQ(aoRaw().y, py);
    EXPECT_EQ(textureViewer->probeText(), probeLine(aoRaw()));
    const float before = aoRaw().rgba[0];

    // An edit, a frame: the dock reads the new value.
    Kavren::QTGpuProgramWidget* parameters = Kavren::GpuProgramWidgetRegistry::instance().find("ssaoSphere");
    // Changes only the float row named `intensity`. If no row matched, the value would stay as it
    // was and the comparison with `before` would fail.
    for (Kavren::QTBaseGpuProgramParameterWidget* row : parameters->parameterWidgets())
        if (auto* f = dynamic_cast<Kavren::QTFloatGpuProgramParameterWidget*>(row); f && row->name() == "intensity")
            f->editor()->setValue(3.0);
    frame();
    settle(100);
    EXPECT_LT(aoRaw().rgba[0], before);
    ASSERT_TRUE(textureViewer->refresh());
    EXPECT_EQ(textureViewer->probe(px, py), probeLine(aoRaw()));
}

} // namespace
