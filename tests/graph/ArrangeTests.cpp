#include <GL/glew.h>

#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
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
#include <QDirIterator>
#include <QFile>
#include <QFontMetrics>
#include <QMenuBar>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace Kavren;

namespace {

void copyFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(source);
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(source, target);
    }
}

// Every bundled pipeline in a graph window of its own.
class ArrangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        copyFolder(QStringLiteral(KAVREN_SOURCE_DIR "/data"), QString::fromStdString(dir.path()) + "/data");
        window = Kavren::Test::showMainWindow();
    }
    void TearDown() override
    {
        window.reset();
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
    }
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
    int pipelines = 0;
    for (const auto& entry : PipelineRegistry::instance()) {
        ++pipelines;
        SCOPED_TRACE(entry.first);
        auto graph = open(entry.first, entry.second);
        graph->arrangeToggle()->trigger();
        ASSERT_TRUE(graph->isArranged());
        graph->repaint(); // a paint must not move written textures back
        const QFontMetrics metrics(graph->font());

        std::vector<std::pair<std::string, QRect>> items;
        for (const auto& pass : graph->getPassNodes())
            items.emplace_back("pass " + pass.first, passNodeExtent(*pass.second, metrics));
        for (const auto& texture : graph->getTextureNodes())
            if (texture.second->isUsed())
                items.emplace_back("texture " + texture.first, textureNodeExtent(*texture.second, metrics));
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_GE(items[i].second.top(), graph->menuBar()->height()) << items[i].first << " under the menu bar";
            for (std::size_t j = i + 1; j < items.size(); ++j)
                EXPECT_FALSE(items[i].second.intersects(items[j].second)) << items[i].first << " overlaps " << items[j].first;
        }

        // Passes left to right in pipeline order, the final output last; each
        // written texture right of its writer and left of its readers.
        int lastX = -1;
        for (const Effect* effect : entry.second->effects())
            for (const BasePass* pass : effect->getPasses()) {
                const QTPassNode* node = graph->passNode(pass->getName());
                EXPECT_GT(node->getRect().x(), lastX) << pass->getName();
                lastX = node->getRect().x();
                for (const auto& output : node->getOutputs()) {
                    if (const QTTextureNode* texture = graph->textureNode(output->getTextureName())) {
                        EXPECT_GT(texture->getRect().x(), node->getRect().right()) << output->getTextureName();
                    }
                }
            }
        EXPECT_GT(graph->passNode("output")->getRect().x(), lastX);
        for (const auto& pass : graph->getPassNodes())
            for (const auto& input : pass.second->getInputs()) {
                const QTTextureNode* texture = graph->textureNode(input.second->getTextureName());
                if (texture && texture->isUsed()) {
                    EXPECT_LT(texture->getRect().right(), pass.second->getRect().x()) << input.first;
                }
            }
        // Every wire has a spline from the layout.
        EXPECT_FALSE(graph->arrangedLayout().wires.empty());
        for (const LayoutWire& wire : graph->arrangedLayout().wires)
            EXPECT_GE(wire.points.size(), 4u);
    }
    EXPECT_EQ(pipelines, 22);
}

TEST_F(ArrangeTest, TurningItOffRestoresTheDescribedLayout)
{
    Pipeline* pipeline = PipelineRegistry::instance().find("AO: sphere SSAO");
    ASSERT_NE(pipeline, nullptr);
    auto graph = open("AO: sphere SSAO", pipeline);
    graph->repaint();
    const QPoint aoRaw = graph->textureNode("aoRaw")->getRect().topLeft();
    graph->setArranged(true);
    EXPECT_NE(graph->passNode("ssaoSphere")->getRect().topLeft(), QPoint(220, 220));
    const QPoint arrangedAoRaw = graph->textureNode("aoRaw")->getRect().topLeft();
    graph->repaint();
    EXPECT_EQ(graph->textureNode("aoRaw")->getRect().topLeft(), arrangedAoRaw);

    graph->setArranged(false);
    EXPECT_FALSE(graph->arrangeToggle()->isChecked());
    EXPECT_EQ(graph->passNode("gbuffer")->getRect().topLeft(), QPoint(120, 120));
    EXPECT_EQ(graph->passNode("ssaoSphere")->getRect().topLeft(), QPoint(220, 220));
    EXPECT_EQ(graph->passNode("output")->getRect().topLeft(), QPoint(520, 520));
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
        return new QTTextureViewer(texture, parent);
    });
    graph->setArranged(true);
    const QRect box = graph->textureNode("gbufferPosition")->getRect();
    QTest::mouseDClick(graph.get(), Qt::LeftButton, Qt::NoModifier, box.center());
    const auto textureViewers = graph->findChildren<QTTextureViewer*>();
    ASSERT_EQ(textureViewers.size(), 1);
    EXPECT_EQ(textureViewers.front()->textureName(), "gbufferPosition");
    EXPECT_TRUE(textureViewers.front()->isVisible());
    // A pass box still opens no texture viewer.
    QTest::mouseDClick(graph.get(), Qt::LeftButton, Qt::NoModifier, graph->passNode("aoBlur")->getRect().center());
    EXPECT_EQ(graph->findChildren<QTTextureViewer*>().size(), 1);
}

} // namespace
