/*
 * Opens graph windows for the bundled pipelines and checks where boxes, labels and wires lie, both
 * in the computed arrangement and in the layout the pipelines describe. The fixture copies the
 * data folder to a scratch directory and shows the main window; the tests then take pipelines from
 * the registry and read the geometry back from the graph's nodes. Painting is part of the
 * behaviour under test: in the described layout it moves written textures beside their writers,
 * and in the arranged one it must leave them alone.
 */
#include <GL/glew.h>

#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "graph/GraphItems.h"
#include "graph/GraphLayout.h"
#include "graph/QTPipelineGraphWidget.h"
#include "panels/QTTextureViewer.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QMenuBar>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace Kavren;

namespace {

// Every bundled pipeline in a graph window of its own.
class ArrangeTest : public ::testing::Test {
protected:
    // The order matters: the context is current before the registries are reset, and the data
    // folder is in place before the window that loads it appears.
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        Kavren::Test::copyFolder(KAVREN_SOURCE_DIR "/data", dir.path() + "/data");
        window = Kavren::Test::showMainWindow();
    }
    // The window goes first and its context with it, so the test context is made current again
    // before the registries are emptied.
    void TearDown() override
    {
        window.reset();
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }
    // The caller owns the widget, which has no parent; the pipeline stays with the registry.
    // Waiting until the window is exposed ensures that later paints and mouse events meet a window
    // that is really on screen.
    std::unique_ptr<QTPipelineGraphWidget> open(const std::string& name, Pipeline* pipeline)
    {
        auto graph = std::make_unique<QTPipelineGraphWidget>(name, nullptr);
        graph->setPipeline(pipeline);
        graph->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(graph.get()));
        return graph;
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    std::unique_ptr<KavrenMainWindow> window;
};

TEST_F(ArrangeTest, NothingOverlapsAndPassesRunInPipelineOrderOnEveryBundledPipeline)
{
    // Counted so that an empty or partly loaded registry cannot pass: the loop would then simply
    // check less.
    int pipelines = 0;
    for (const auto& entry : PipelineRegistry::instance()) {
        ++pipelines;
        SCOPED_TRACE(entry.first);
        auto graph = open(entry.first, entry.second);
        // Goes through the menu action as a user would, so the link from the action to the layout
        // is tested as well.
        graph->getArrangeToggle()->trigger();
        ASSERT_TRUE(graph->isArranged());
        graph->repaint(); // a paint must not move written textures back
        // The space a node takes up depends on its text, so the extents are measured in the font
        // the graph draws with.
        const QFontMetrics metrics(graph->font());

        std::vector<std::pair<std::string, QRect>> items;
        for (const auto& pass : graph->getPassNodes())
            items.emplace_back("pass " + pass.first, passNodeExtent(*pass.second, metrics));
        for (const auto& texture : graph->getTextureNodes())
            if (texture.second->isUsed())
                items.emplace_back("texture " + texture.first, textureNodeExtent(*texture.second, metrics));
        // Each pair is compared once, because j starts after i. The menu bar covers the top of the
        // widget, so a box that starts above its lower edge would be partly hidden.
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_GE(items[i].second.top(), graph->menuBar()->height()) << items[i].first << " under the menu bar";
            for (std::size_t j = i + 1; j < items.size(); ++j)
                EXPECT_FALSE(items[i].second.intersects(items[j].second))
                    << items[i].first << " overlaps " << items[j].first;
        }

        // Passes left to right in pipeline order, the final output last; each
        // written texture right of its writer and left of its readers.
        int lastX = -1;
        // lastX carries over from one effect to the next, so the order is checked across the whole
        // pipeline and not just inside each effect.
        for (const Effect* effect : entry.second->effects())
            for (const BasePass* pass : effect->getPasses()) {
                const QTPassNode* node = graph->passNode(pass->getName());
                EXPECT_GT(node->getRect().x(), lastX) << pass->getName();
                lastX = node->getRect().x();
                for (const auto& output : node->getOutputs()) {
                    // An output may have no texture node in the graph; it is then passed over.
                    if (const QTTextureNode* texture = graph->textureNode(output->getTextureName())) {
                        EXPECT_GT(texture->getRect().x(), node->getRect().right()) << output->getTextureName();
                    }
                }
            }
        // The final output is a node of its own and not among the effects' passes, so the loop
        // above has not compared it.
        EXPECT_GT(graph->passNode("output")->getRect().x(), lastX);
        for (const auto& pass : graph->getPassNodes())
            for (const auto& input : pass.second->getInputs()) {
                const QTTextureNode* texture = graph->textureNode(input.second->getTextureName());
                if (texture && texture->isUsed()) {
                    EXPECT_LT(texture->getRect().right(), pass.second->getRect().x()) << input.first;
                }
            }
        // Every wire has a spline from the layout.
        EXPECT_FALSE(graph->getArrangedLayout().wires.empty());
        // A single cubic Bezier segment takes four points: two ends and two controls.
        for (const LayoutWire& wire : graph->getArrangedLayout().wires)
            EXPECT_GE(wire.points.size(), 4u);
    }
    EXPECT_EQ(pipelines, 22);
}

TEST_F(ArrangeTest, TurningItOffRestoresTheDescribedLayout)
{
    Pipeline* pipeline = PipelineRegistry::instance().find("AO: sphere SSAO");
    ASSERT_NE(pipeline, nullptr);
    auto graph = open("AO: sphere SSAO", pipeline);
    // Painting puts aoRaw beside its writer. Its position is taken after that, since this is the
    // place it has to return to.
    graph->repaint();
    const QPoint aoRaw = graph->textureNode("aoRaw")->getRect().topLeft();
    graph->setArranged(true);
    // (220, 320) is where the described layout puts this pass, as the checks after switching off
    // confirm.
    EXPECT_NE(graph->passNode("ssaoSphere")->getRect().topLeft(), QPoint(220, 320));
    const QPoint arrangedAoRaw = graph->textureNode("aoRaw")->getRect().topLeft();
    graph->repaint();
    EXPECT_EQ(graph->textureNode("aoRaw")->getRect().topLeft(), arrangedAoRaw);

    // Switching off puts the passes back at once and unchecks the menu action too. Written
    // textures follow at the next paint, which is why aoRaw is compared after the repaint.
    graph->setArranged(false);
    EXPECT_FALSE(graph->getArrangeToggle()->isChecked());
    EXPECT_EQ(graph->passNode("gbuffer")->getRect().topLeft(), QPoint(120, 170));
    EXPECT_EQ(graph->passNode("ssaoSphere")->getRect().topLeft(), QPoint(220, 320));
    EXPECT_EQ(graph->passNode("output")->getRect().topLeft(), QPoint(520, 770));
    graph->repaint();
    // Written textures follow their writer's port again.
    EXPECT_EQ(graph->textureNode("aoRaw")->getRect().topLeft(), aoRaw);
}

TEST_F(ArrangeTest, DoubleClickingATextureBoxOpensItsViewer)
{
    Pipeline* pipeline = PipelineRegistry::instance().find("AO: sphere SSAO");
    auto graph = open("AO: sphere SSAO", pipeline);
    // As the application sets it up.
    QTPipelineGraphWidget::setTextureViewerMaker([](const std::string& texture, QWidget* parent) -> QDockWidget* {
        // The parent passed in makes the viewer part of the graph's widget tree, where
        // findChildren looks for it below.
        return new QTTextureViewer(texture, parent);
    });
    graph->setArranged(true);
    // Node rectangles are in the widget's own coordinates, so the centre can serve directly as the
    // click position.
    const QRect box = graph->textureNode("gbufferPosition")->getRect();
    QTest::mouseDClick(graph.get(), Qt::LeftButton, Qt::NoModifier, box.center());
    const auto textureViewers = graph->findChildren<QTTextureViewer*>();
    ASSERT_EQ(textureViewers.size(), 1);
    EXPECT_EQ(textureViewers.front()->getTextureName(), "gbufferPosition");
    EXPECT_TRUE(textureViewers.front()->isVisible());
    // A pass box still opens no texture viewer.
    QTest::mouseDClick(graph.get(), Qt::LeftButton, Qt::NoModifier, graph->passNode("aoBlur")->getRect().center());
    EXPECT_EQ(graph->findChildren<QTTextureViewer*>().size(), 1);
}

TEST_F(ArrangeTest, AfterF5AnArrangedWindowDrawsTheWiringTheProgramsNowHave)
{
    Pipeline* pipeline = PipelineRegistry::instance().find("AO: sphere SSAO");
    ASSERT_NE(pipeline, nullptr);
    auto graph = open("AO: sphere SSAO", pipeline);
    // Rewires the input by hand, away from what the file says, so that the reload has something to
    // undo.
    graph->passNode("composite")->connectInput("aoMap", "aoRaw");
    graph->setArranged(true);
    // Finds the texture that feeds a port in the arranged layout, or an empty string when no wire
    // ends there. The input flag leaves out the wires that run from a pass to its outputs.
    auto wireTo = [&](const std::string& pass, const std::string& port) {
        for (const LayoutWire& wire : graph->getArrangedLayout().wires)
            if (wire.input && wire.pass == pass && wire.port == port)
                return wire.texture;
        return std::string();
    };
    ASSERT_EQ(wireTo("composite", "aoMap"), "aoRaw");

    // A reload starts from the file: the composite reads the blurred AO again.
    Kavren::Test::captureOutput([&] { window->reloadDataFolder(); });
    // The reload has to reach three places in turn: the program's inputs, the node in the window
    // that stayed open, and the wires of its arrangement.
    EXPECT_EQ(GpuProgramRegistry::instance().find("composite")->getInputTextures().at("aoMap"), "aoBlurred");
    EXPECT_TRUE(graph->isArranged());
    EXPECT_EQ(graph->passNode("composite")->input("aoMap")->getTextureName(), "aoBlurred");
    EXPECT_EQ(wireTo("composite", "aoMap"), "aoBlurred");

    // The picture agrees: the wire leaves the blurred AO's box, not the raw one's.
    const QImage picture = graph->grab().toImage();
    // Counts clearly red pixels in a strip beside the texture's box. It starts one pixel right of
    // the box, so the box itself does not count, and ends 30 pixels past the node's full extent;
    // it reaches 6 pixels above and below.
    auto wirePixelsNear = [&](const std::string& texture) {
        const QRect box = graph->textureNode(texture)->getRect();
        int red = 0;
        for (int y = box.top() - 6; y <= box.bottom() + 6; ++y)
            for (int x = box.right() + 1;
                 x <= textureNodeExtent(*graph->textureNode(texture), QFontMetrics(graph->font())).right() + 30; ++x) {
                const QColor c = picture.pixelColor(x, y);
                red += c.red() > 180 && c.green() < 80 && c.blue() < 80;
            }
        return red;
    };
    EXPECT_GT(wirePixelsNear("aoBlurred"), 0);
}

TEST_F(ArrangeTest, InTheDefaultLayoutNoLabelOverlapsABoxOrAnotherLabelAndLabelsRead)
{
    for (const auto& entry : PipelineRegistry::instance()) {
        SCOPED_TRACE(entry.first);
        auto graph = open(entry.first, entry.second);
        graph->repaint(); // written textures move beside their writers
        const QFontMetrics metrics(graph->font());
        std::vector<std::pair<std::string, QRect>> labels;
        std::vector<std::pair<std::string, QRect>> boxes;
        for (const auto& pass : graph->getPassNodes()) {
            const QRect box = pass.second->getRect();
            // Stands for the longest text expected, the name with a three-digit time, so a slow
            // pass does not make its label run into a neighbour.
            const QString text = QString::fromStdString(pass.first) + " 000.0 ms";
            // The label sits directly on the box: with the top at 170 and an ascent of 12 it
            // covers rows 158 to 169 and does not touch its own box.
            labels.emplace_back(
                "label of pass " + pass.first,
                QRect(box.left(), box.top() - metrics.ascent(), metrics.horizontalAdvance(text), metrics.ascent()));
            boxes.emplace_back("pass " + pass.first, box);
            // 4.5 to 1 is the contrast WCAG asks for in normal-sized text.
            EXPECT_GE(contrastRatio(labelColor(pass.second->getColor()), Qt::white), 4.5);
        }
        // Textures no pass writes start at random places; those written sit
        // beside their writer.
        std::set<std::string> written;
        // Collected from all passes before any texture is looked at; the set keeps a texture
        // written by several passes once.
        for (const auto& pass : graph->getPassNodes())
            for (const auto& output : pass.second->getOutputs())
                written.insert(output->getTextureName());
        for (const auto& texture : graph->getTextureNodes())
            if (texture.second->isUsed() && written.count(texture.first)) {
                labels.emplace_back("label of texture " + texture.first, textureLabelRect(*texture.second, metrics));
                boxes.emplace_back("texture " + texture.first, texture.second->getRect());
            }
        // Labels are compared with each other once per pair and with all collected boxes, their
        // own included.
        for (std::size_t i = 0; i < labels.size(); ++i) {
            for (std::size_t j = i + 1; j < labels.size(); ++j)
                EXPECT_FALSE(labels[i].second.intersects(labels[j].second))
                    << labels[i].first << " over " << labels[j].first;
            for (const auto& box : boxes)
                EXPECT_FALSE(labels[i].second.intersects(box.second)) << labels[i].first << " over " << box.first;
        }
    }
    // Pale yellow, the colour that was unreadable, gets a darker shade.
    EXPECT_GE(contrastRatio(labelColor(QColor(250, 245, 160)), Qt::white), 4.5);
    // A colour that is already dark enough must come back unchanged.
    EXPECT_EQ(labelColor(QColor(20, 20, 120)), QColor(20, 20, 120));
}

} // namespace
