/*
 * Drives the pipeline graph window with synthetic mouse events and checks node geometry, wiring
 * and painting, as well as the pixels the pipeline renders afterwards. The fixture fills the
 * shared registries with textures and programs, builds a pipeline on them and shows a graph window
 * for it. Tests then drag or click at window coordinates and read back node rectangles, program
 * bindings or a grabbed image. Registries have to be filled before the window is built, and the
 * window has to go before the pipeline and the registries. Expected positions are exact pixels, so
 * a changed layout offset fails here. The main window test at the end stands apart from the
 * fixture and counts the graph windows that menu actions open.
 */
#include <GL/glew.h>

#include "graph/GraphItems.h"
#include "graph/QTImageMenu.h"
#include "graph/QTPipelineGraphWidget.h"

#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "panels/QTGpuProgramWidget.h"
#include "panels/Dialogs.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include "support/TestWindow.h"
#include <QMouseEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace Kavren;

namespace {

// Delivers one mouse event synchronously: the widget's handler has finished when this returns, so
// a test can check the outcome on its next line. The position is in the widget's own coordinates,
// and the global one is derived from it.
void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    // Qt keeps the button that caused an event apart from the buttons held during it. A move has
    // no causing button even while left is held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The held buttons follow a real drag: left is down at the press and during moves, and already up
// in the release event.
void press(QWidget* w, QPoint at) { send(w, QEvent::MouseButtonPress, at, Qt::LeftButton); }
void move(QWidget* w, QPoint at) { send(w, QEvent::MouseMove, at, Qt::LeftButton); }
void release(QWidget* w, QPoint at) { send(w, QEvent::MouseButtonRelease, at, Qt::NoButton); }

// A pipeline "paint" (writes the constant blue texture "blue") then "show"
// (copies its "source" binding into "result", which the final pass shows),
// with a few extra bindings and outputs to give the pass nodes ports.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GL needs a current context before textures or programs are created, and the registries
        // are emptied before this test's names go in.
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        workDir.write("shaders/quad.vert", Kavren::Test::quadVertexShader());
        // The size matches the texel block that fill() uploads. No program binds "unused", which
        // makes it the one texture here that has to count as not used.
        for (const char* name : {"red", "blue", "result", "unused", "o1", "o2"})
            TextureRegistry::instance().createTexture2D(name, 800, 600, GL_RGBA16F_ARB, nullptr, false);
        fill("red", 1, 0, 0);

        program("paint", Kavren::Test::constantFragmentShader(0, 0, 1, 1))->addOutput("blue");
        // The source binding starts at red, so the first frame is red even though paint writes
        // blue. Tests tell the two bindings apart by that colour. The other two inputs do not
        // occur in the shader.
        GpuProgram* show = program("show", "uniform sampler2D source;\n"
                                           "void main() { gl_FragData[0] = texture2D(source, gl_TexCoord[0].st); }\n");
        show->setInputTexture("source", "red");
        show->setInputTexture("normalMap", "o1");
        show->setInputTexture("depthMap", "o2");
        show->addOutput("result");
        show->addOutput("o1");
        // The repeated o1 is kept as an entry of its own, so the node of show has three output
        // ports.
        show->addOutput("o1");
        program("output", Kavren::Test::showFragmentShader())->setInputTexture("output", "result");

        pipeline = std::make_unique<Pipeline>("graphTest");
        pipeline->addPass(createPass<GpuProgramQuadPass>("paint"));
        pipeline->addPass(createPass<GpuProgramQuadPass>("show"));
        // No program is registered under this name, yet the graph still has to give the pass a
        // node.
        pipeline->addPass(createPass<GpuProgramQuadPass>("missingProgram"));

        // As the main window wires it: the test's answers through the dialogs.
        QTPipelineGraphWidget::setFileChooser(&Dialogs::askOpenFileName);
        window = std::make_unique<QTPipelineGraphWidget>("graphTest", nullptr);
        window->setPipeline(pipeline.get());
        window->show();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Textures are placed beside their output ports during painting. One synchronous repaint
        // settles the positions that the tests rely on.
        window->repaint();
    }
    void TearDown() override
    {
        // The window was handed a bare pointer to the pipeline, so it is destroyed first. The
        // context is made current again before the registries are reset, because GL objects can
        // only be deleted in a current context.
        window.reset();
        pipeline.reset();
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        // Both hooks are static and outlive the test. A responder left in place could refer to
        // locals of a finished test through its captures.
        Dialogs::setOpenFileResponder(nullptr);
        QTPipelineGraphWidget::setFileChooser(nullptr);
    }

    // Writes the fragment source first, because create() receives only file paths, then looks the
    // program up by name so that callers can add bindings to the registered object.
    GpuProgram* program(const std::string& name, const std::string& fragment)
    {
        workDir.write("shaders/" + name + ".frag", fragment);
        GpuProgramRegistry::instance().create(name, "shaders/quad.vert", "shaders/" + name + ".frag", "");
        return GpuProgramRegistry::instance().find(name);
    }
    // Paints a whole texture in one colour. The name must belong to a registered 800 x 600
    // Texture2D, since the cast is unchecked. The texels lie contiguously, so a pointer to the
    // first one passes all 480000.
    static void fill(const std::string& name, float r, float g, float b)
    {
        const std::vector<Vec4f> texels(800 * 600, Vec4f(r, g, b, 1));
        static_cast<Texture2D*>(TextureRegistry::instance().find(name))->updateRegion(0, 0, 800, 600, texels[0].data());
    }
    // Runs the pipeline once and returns the middle pixel of the result. Each call applies the
    // pipeline afresh, so a binding changed between two calls shows in the second. The context is
    // made current first, as the graph window may have been active in between.
    QColor renderedCentre()
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::ViewerStandIn viewer;
        pipeline->apply();
        return viewer.pixel(Kavren::Test::ViewerStandIn::width / 2, Kavren::Test::ViewerStandIn::height / 2);
    }
    QTPassNode* node(const std::string& name) { return window->passNode(name); }
    // The texture must have a node, since the pointer is used without a check.
    QPoint centreOf(const std::string& texture) { return window->textureNode(texture)->rect().center(); }

    // Declared first and therefore destroyed last, after the pipeline and the window.
    Kavren::Test::ScopedWorkingDirectory workDir;
    std::unique_ptr<Pipeline> pipeline;
    std::unique_ptr<QTPipelineGraphWidget> window;
};

} // namespace

TEST_F(GraphTest, PassesRunDownTheDiagonalInPipelineOrderWithTheFinalPassLast)
{
    EXPECT_EQ(window->windowTitle(), "Pipeline Graph");
    EXPECT_EQ(window->size(), QSize(800, 800));
    // Each box sits 100 to the right of and 150 below the one before it, starting at (120, 170).
    // SetUp adds only three passes; the graph itself supplies "output" in fourth place.
    const std::pair<const char*, QPoint> expected[] = {
        {"paint", {120, 170}}, {"show", {220, 320}}, {"missingProgram", {320, 470}}, {"output", {420, 620}}};
    for (const auto& e : expected) {
        ASSERT_NE(node(e.first), nullptr) << e.first;
        EXPECT_EQ(node(e.first)->rect(), QRect(e.second, QSize(80, 120))) << e.first;
    }
    // A pass without a registered program is a box without ports.
    EXPECT_TRUE(node("missingProgram")->inputs().empty());
    EXPECT_TRUE(node("missingProgram")->getOutputs().empty());
}

TEST_F(GraphTest, InputsStackDownTheLeftEdgeByNameAndOutputsUpTheRightEdge)
{
    QTPassNode* show = node("show");
    std::vector<std::pair<std::string, QPoint>> inputs;
    for (const auto& input : show->inputs())
        inputs.emplace_back(input.first, input.second->rect().topLeft());
    // The box of show starts at (220, 320), so its input ports lie at x = 220 - 10 and step down
    // by 20 from y = 320. Order goes by uniform name: source was bound first and still comes last.
    const std::vector<std::pair<std::string, QPoint>> expectedInputs = {
        {"depthMap", {210, 320}}, {"normalMap", {210, 340}}, {"source", {210, 360}}};
    EXPECT_EQ(inputs, expectedInputs);

    ASSERT_EQ(show->getOutputs().size(), 3u);
    // Outputs keep the order in which they were added and climb from the bottom: x = 220 + 80 - 10
    // = 290, and y = 320 + 120 - 20 = 420, then 400 and 380.
    const std::pair<const char*, QPoint> expectedOutputs[] = {
        {"result", {290, 420}}, {"o1", {290, 400}}, {"o1", {290, 380}}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(show->getOutputs()[k]->textureName(), expectedOutputs[k].first);
        EXPECT_EQ(show->getOutputs()[k]->rect(), QRect(expectedOutputs[k].second, QSize(20, 10)));
    }
}

TEST_F(GraphTest, OnlyTexturesAPassReadsOrWritesAreUsed)
{
    for (const char* used : {"red", "blue", "result", "o1", "o2"})
        EXPECT_TRUE(window->textureNode(used)->isUsed()) << used;
    EXPECT_FALSE(window->textureNode("unused")->isUsed());

    // Outputs pull their textures beside them when the window paints.
    EXPECT_EQ(window->textureNode("result")->rect().topLeft(), QPoint(350, 420));
    // A texture lies 60 to the right of its port. The box of paint starts at (120, 170), which
    // puts its port at (190, 270) and blue at x = 250.
    EXPECT_EQ(window->textureNode("blue")->rect().topLeft(), QPoint(250, 270));

    // An unused texture is not painted and cannot be picked.
    const QRect unused = window->textureNode("unused")->rect();
    const QImage picture = window->grab().toImage();
    // Sampled near the bottom left corner, away from the diagonal of passes, as the reference for
    // bare background.
    const QColor background = picture.pixelColor(5, 790);
    EXPECT_EQ(picture.pixelColor(unused.center()), background);
    // The drag starts well inside the rectangle, so a miss comes from the node being unused and
    // not from the edge rule for picking.
    press(window.get(), unused.center() + QPoint(1, 1));
    move(window.get(), QPoint(30, 700));
    release(window.get(), QPoint(30, 700));
    EXPECT_EQ(window->textureNode("unused")->rect(), unused);

    // Pass boxes are painted grey, used textures yellow.
    const QColor box = picture.pixelColor(node("show")->rect().center());
    EXPECT_NEAR(box.red(), box.blue(), 3);
    EXPECT_LT(box.red(), background.red());
    const QColor texture = picture.pixelColor(window->textureNode("result")->rect().center() + QPoint(8, 4));
    // Yellow is strong in red and weak in blue, so the gap between the two channels identifies it
    // without fixing an exact shade.
    EXPECT_GT(texture.red(), texture.blue() + 60);
}

TEST_F(GraphTest, PickingIgnoresTheLeftAndTopEdgeButTakesTheRightAndBottom)
{
    struct Case {
        const char* where;
        QPoint offset;
        bool picked;
    };
    // An 80 x 120 box covers offsets 0 to 79 across and 0 to 119 down. Offset 0 misses while 79
    // and 119 hit, so a point must lie strictly beyond left and top but may lie on right and
    // bottom. None of these points touches a port of paint: it has no inputs, and its output port
    // starts 100 down.
    const Case cases[] = {{"left edge", {0, 50}, false},
                          {"top edge", {40, 0}, false},
                          {"right edge", {79, 50}, true},
                          {"bottom edge", {40, 119}, true},
                          {"inside", {40, 50}, true}};
    for (const Case& c : cases) {
        QTPassNode* paint = node("paint");
        // A picked case drags the box away, so it is put back before each round.
        paint->moveTo(QPoint(120, 120));
        const QPoint at = QPoint(120, 120) + c.offset;
        press(window.get(), at);
        move(window.get(), at + QPoint(200, 5));
        release(window.get(), at + QPoint(200, 5));
        EXPECT_EQ(paint->rect().topLeft() != QPoint(120, 120), c.picked) << c.where;
    }
}

TEST_F(GraphTest, DraggingAPassMovesItsPortsAndItsOutputTexturesFollowOneRepaintLater)
{
    QTPassNode* show = node("show");
    // This point is (40, 30) into the box of show, clear of its ports, so the press takes hold of
    // the pass and not of a wire.
    press(window.get(), QPoint(260, 350));
    // The drag moves by (200, -100), and the box keeps its offset to the cursor: (220, 320)
    // becomes (420, 220). The ports have moved by the same amount before any repaint is asked for.
    move(window.get(), QPoint(460, 250));
    EXPECT_EQ(show->rect().topLeft(), QPoint(420, 220));
    EXPECT_EQ(show->input("depthMap")->rect().topLeft(), QPoint(410, 220));
    EXPECT_EQ(show->getOutputs()[0]->rect().topLeft(), QPoint(490, 320));
    release(window.get(), QPoint(460, 250));

    // The texture is placed while painting, so the repaint has to come before the check. With the
    // port now at (490, 320), it lands at x = 490 + 60.
    window->repaint();
    EXPECT_EQ(window->textureNode("result")->rect().topLeft(), QPoint(550, 320));
}

TEST_F(GraphTest, DroppingAWireOnAUsedTextureRebindsTheInputForTheNextFrame)
{
    EXPECT_EQ(renderedCentre(), QColor(255, 0, 0));

    QTPassNode* show = node("show");
    const QPoint port = show->input("source")->rect().center();
    // Pressing on a port picks up its wire: the node's binding goes blank at once, and
    // draggedPass() names the pass until the release.
    press(window.get(), port);
    EXPECT_EQ(window->draggedPass(), "show");
    EXPECT_EQ(show->input("source")->textureName(), "");
    const QPoint target = centreOf("blue");
    move(window.get(), target);
    release(window.get(), target);

    EXPECT_EQ(window->draggedPass(), "");
    EXPECT_EQ(show->input("source")->textureName(), "blue");
    // The node and the program each hold the binding. The program's copy is checked separately
    // because rendering depends on it.
    EXPECT_EQ(GpuProgramRegistry::instance().find("show")->getInputTextures().at("source"), "blue");
    // Blue shows up within the same frame because paint runs before show and has already written
    // the texture.
    EXPECT_EQ(renderedCentre(), QColor(0, 0, 255));
}

TEST_F(GraphTest, DroppingAWireElsewhereLeavesItUnwiredAndTheProgramUnchanged)
{
    QTPassNode* show = node("show");
    press(window.get(), show->input("source")->rect().center());
    move(window.get(), QPoint(30, 760));
    release(window.get(), QPoint(30, 760));
    EXPECT_EQ(window->draggedPass(), "");
    // After a drop on empty ground the two records differ: the port stays blank while the program
    // keeps red and goes on rendering with it.
    EXPECT_EQ(show->input("source")->textureName(), "");
    EXPECT_EQ(GpuProgramRegistry::instance().find("show")->getInputTextures().at("source"), "red");
    EXPECT_EQ(renderedCentre(), QColor(255, 0, 0));
}

TEST_F(GraphTest, DoubleClickDocksTheProgramsParameterDockFloating)
{
    // The dock starts hidden and without a parent. It is matched to the pass by the program name
    // "show".
    auto* dock = new QTGpuProgramWidget("show");
    GpuProgramWidgetRegistry::instance().add(dock);
    // As the application sets it up.
    QTPipelineGraphWidget::setDockFinder(
        [](const std::string& program) -> QDockWidget* { return GpuProgramWidgetRegistry::instance().find(program); });

    // A double-click that hits no pass has to leave the dock hidden.
    QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 760));
    EXPECT_FALSE(dock->isVisible());

    const QPoint inside = node("show")->rect().center();
    QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(dock->isFloating());
    // As the dock's parent, the graph window also deletes it when the window itself is destroyed.
    EXPECT_EQ(dock->parentWidget(), window.get());
    // Qt remembers a dock's area even while it floats, so both checks can hold together.
    EXPECT_EQ(window->dockWidgetArea(dock), Qt::RightDockWidgetArea);

    // A pass whose program has no dock: nothing happens.
    QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, node("paint")->rect().center());
    dock->hide();
}

TEST_F(GraphTest, ImageMenuLoadsAnImageAsAUsedTextureNode)
{
    // A 2 x 1 one-channel PFM, little-endian (negative scale), upper-case suffix.
    std::string pfm = "Pf\n2 1\n-1.0\n";
    const float values[2] = {0.25f, 0.75f};
    // The length is passed explicitly because the raw floats contain zero bytes, at which
    // appending a C string would stop. The file is 12 bytes of header plus 8 of data.
    pfm.append(reinterpret_cast<const char*>(values), sizeof values);
    workDir.write("images/ramp.PFM", pfm);
    // The full path serves as the name of both the node and the registered texture in the lookups
    // below.
    const std::string path = workDir.path() + "/images/ramp.PFM";

    Dialogs::setOpenFileResponder([&](const QString& caption, const QString& dir, const QString& filter) {
        EXPECT_EQ(caption, "select file");
        EXPECT_EQ(dir, "./");
        EXPECT_EQ(filter, "Image(*.*)");
        return QString::fromStdString(path);
    });
    // The second round loads the same file while its node already exists and has been moved away.
    // The node has to return to (100, 50).
    for (int round = 0; round < 2; ++round) {
        window->imageMenu()->loadImage();
        QTTextureNode* loaded = window->textureNode(path);
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(loaded->isUsed());
        EXPECT_EQ(loaded->rect().topLeft(), QPoint(100, 50));
        loaded->moveTo(QPoint(300, 700));
    }
    Kavren::Test::makeContextCurrent();
    Texture* texture = TextureRegistry::instance().find(path);
    ASSERT_NE(texture, nullptr);
    // Four floats are read back per texel, so the 2 x 1 image fills 8, and index 4 is the first
    // channel of the second texel.
    std::vector<float> texels(2 * 4);
    texture->readBack(texels.data());
    EXPECT_FLOAT_EQ(texels[0], 0.25f);
    EXPECT_FLOAT_EQ(texels[4], 0.75f);

    // Cancelling changes nothing.
    const size_t nodes = window->textureNodes().size();
    const size_t textures = TextureRegistry::instance().size();
    // A null string is what Qt's file dialog returns when the user cancels.
    Dialogs::setOpenFileResponder([](const QString&, const QString&, const QString&) { return QString(); });
    window->imageMenu()->loadImage();
    EXPECT_EQ(window->textureNodes().size(), nodes);
    EXPECT_EQ(TextureRegistry::instance().size(), textures);
}

// A file that is no image says so by name, and its box is outlined in red
// so that it is not taken for a loaded texture; an image's box is not.
TEST_F(GraphTest, ImageMenuShowsAFileThatIsNoImageAsMissing)
{
    workDir.write("images/notes.png", "these are notes, not a picture");
    const std::string text = workDir.path() + "/images/notes.png";
    std::string pfm = "Pf\n1 1\n-1.0\n";
    const float value = 0.5f;
    pfm.append(reinterpret_cast<const char*>(&value), sizeof value);
    workDir.write("images/grey.pfm", pfm);
    const std::string image = workDir.path() + "/images/grey.pfm";
    std::string answer;
    // The lambda reads the answer by reference at each call, so assigning to it chooses the next
    // file without a new responder.
    Dialogs::setOpenFileResponder(
        [&](const QString&, const QString&, const QString&) { return QString::fromStdString(answer); });

    answer = text;
    const auto output = Kavren::Test::captureOutput([&] { window->imageMenu()->loadImage(); });
    EXPECT_EQ(output.out, text + ": not an image that can be read; no texture loaded\n");
    QTTextureNode* missing = window->textureNode(text);
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->isMissing());
    // A failed load leaves a node to show the choice, but registers no texture under that name.
    EXPECT_EQ(TextureRegistry::instance().find(text), nullptr);
    // Newly loaded nodes appear at (100, 50), so this one is moved aside before the second would
    // cover it.
    missing->moveTo(QPoint(300, 650));

    answer = image;
    Kavren::Test::captureOutput([&] { window->imageMenu()->loadImage(); });
    QTTextureNode* loaded = window->textureNode(image);
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(loaded->isMissing());

    // The outline: red on the missing box's left edge (below its port), not
    // on the loaded one's.
    const QImage picture = window->grab().toImage();
    // Scores how far red exceeds the stronger of green and blue, taking the best of five pixels
    // across the left edge so that the outline's exact column does not matter. Grey and yellow
    // score near 0, while (200, 30, 20) scores 170. Starting from -255, the lowest possible score,
    // lets the first pixel set the value.
    auto reddest = [&](const QRect& box) {
        int best = -255;
        for (int dx = -2; dx <= 2; ++dx) {
            const QColor c = picture.pixelColor(box.left() + dx, box.top() + 15);
            best = std::max(best, c.red() - std::max(c.green(), c.blue()));
        }
        return best;
    };
    EXPECT_GT(reddest(missing->rect()), 150);
    EXPECT_LT(reddest(loaded->rect()), 100);
}

// A compute pass is drawn in its own fill with "compute" at its foot; a
// binding of last frame's texture (NAME.previous of a history texture) is a
// dashed wire of its own colour.
TEST_F(GraphTest, ComputePassesAndLastFramesTexturesAreDrawnAsTheirKind)
{
    TextureRegistry::instance().createHistoryTexture2D("trail", 64, 64, GL_RGBA16F_ARB, false);
    workDir.write("shaders/gather.comp", "#version 430\nlayout(local_size_x = 8, local_size_y = 8) in;\n"
                                         "uniform sampler2D last;\n"
                                         "layout(rgba16f) uniform writeonly image2D now;\n"
                                         "void main() { imageStore(now, ivec2(gl_GlobalInvocationID.xy), "
                                         "texelFetch(last, ivec2(0), 0)); }\n");
    GpuProgramRegistry::instance().createCompute("gather", "shaders/gather.comp");
    GpuProgram* gather = GpuProgramRegistry::instance().find("gather");
    gather->setInputTexture("last", "trail.previous");
    ImageBinding now;
    now.uniform = "now";
    now.texture = "trail";
    now.access = ImageBinding::Write;
    gather->addImage(now);
    // Declared before the graph window that points to it, so the window is destroyed first.
    Pipeline temporal("temporal");
    temporal.addPass(createPass<ComputePass>("gather"));
    // The label follows the type of the pass and not its program: SetUp runs the same paint as a
    // quad pass, which is a different kind.
    temporal.addPass(createPass<MipChainPass>("paint"));
    QTPipelineGraphWidget graph("temporal", nullptr);
    graph.setPipeline(&temporal);
    graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));

    EXPECT_STREQ(graph.passNode("gather")->kindLabel(), "compute");
    EXPECT_STREQ(graph.passNode("paint")->kindLabel(), "mip chain");
    EXPECT_EQ(graph.passNode("output")->kindLabel(), nullptr);
    ASSERT_EQ(graph.passNode("gather")->getOutputs().size(), 1u);
    // An image bound for writing counts as an output of the pass, just like a texture added with
    // addOutput().
    EXPECT_EQ(graph.passNode("gather")->getOutputs().front()->textureName(), "trail");
    EXPECT_TRUE(QTPipelineGraphWidget::isPreviousFrameTexture("trail.previous"));
    EXPECT_FALSE(QTPipelineGraphWidget::isPreviousFrameTexture("trail"));
    // The suffix alone is not enough: red was created as an ordinary texture without history.
    EXPECT_FALSE(QTPipelineGraphWidget::isPreviousFrameTexture("red.previous"));

    // The graph multiplies what it paints onto the window's grey.
    const QImage picture = graph.grab().toImage();
    const QColor compute(picture.pixel(graph.passNode("gather")->rect().center()));
    const QColor plain(picture.pixel(graph.passNode("output")->rect().center()));
    EXPECT_EQ(plain.red(), plain.blue());
    EXPECT_GT(compute.blue() - compute.red(), 50) << compute.name().toStdString();
    // Counts pixels in the colour of the dashed wire anywhere in the picture, so its route does
    // not matter. Each pixel adds 0 or 1, and the low threshold allows for the gaps between
    // dashes.
    int purple = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c(picture.pixel(x, y));
            purple += c.green() < 20 && c.red() > 80 && c.red() < 140 && c.blue() > 120 && c.blue() < 180;
        }
    EXPECT_GT(purple, 20);
}

TEST(MainWindowGraphTest, ChoosingAPipelineAgainRaisesItsWindowAndAMenuEntryOpensASecondOne)
{
    Kavren::Test::ScopedWorkingDirectory workDir;
    workDir.write("data/pipelines.xml", "<Kavren><compositor name=\"alpha\"/><compositor name=\"beta\"/></Kavren>");
    std::unique_ptr<KavrenMainWindow> window = Kavren::Test::showMainWindow();
    Kavren::Test::captureOutput([&] { window->setMenuBar(); });
    auto graphWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<QTPipelineGraphWidget*>(w) && w->isVisible())
                ++n;
        return n;
    };
    // Graph windows may already be open at this point, so later counts are compared with this one.
    const int before = graphWindows();
    QAction* beta = window->pipelineGroup()->checkedAction();
    ASSERT_EQ(beta->text(), "beta");
    // The entry is already checked, and triggering it again still has to open a window for beta.
    beta->trigger();
    ASSERT_EQ(window->pipelineGraphs().size(), 1u);
    QTPipelineGraphWidget* first = window->pipelineGraphs().front();
    first->hide();
    beta->trigger();
    // One more than at the start, not two: the hidden window was shown again instead of a new one
    // being created.
    EXPECT_EQ(graphWindows(), before + 1);
    EXPECT_TRUE(first->isVisible()) << "the window of the pipeline did not come back";
    EXPECT_EQ(PipelineRegistry::instance().current(), PipelineRegistry::instance().find("beta"));
    // A second one on purpose.
    QAction* another = nullptr;
    // The entry is found by its visible text, so rewording it leaves the pointer null and stops
    // the test at the assertion.
    for (QAction* action : window->menuBar()->actions())
        if (action->menu())
            for (QAction* entry : action->menu()->actions())
                if (entry->text() == "open another graph window")
                    another = entry;
    ASSERT_NE(another, nullptr);
    another->trigger();
    EXPECT_EQ(graphWindows(), before + 2);
    EXPECT_EQ(window->pipelineGraphs().back()->pipelineName(), "beta");
    // Windows are collected before any is deleted, hidden ones included. Should deleting one take
    // another with it, its QPointer turns null, and deleting null does nothing.
    std::vector<QPointer<QWidget>> opened;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<QTPipelineGraphWidget*>(w))
            opened.emplace_back(w);
    for (auto& w : opened)
        delete w.data();
    window.reset();
    Kavren::Test::makeContextCurrent();
}
