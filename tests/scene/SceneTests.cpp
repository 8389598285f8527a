/*
 * Tests scenes and entities, the scene file loader, and the File menu of a real main window. The
 * tests write small meshes and lists into a scoped working directory, load them through the loader
 * or a triggered menu entry, and then look at entities, registry, captured messages and drawn
 * pixels. The scene registry is shared by the whole process, so tests use scene names of their own
 * and the fixtures clear the current scene afterwards.
 */
#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "app/GLWidget.h"
#include "app/KavrenMainWindow.h"
#include "app/Registries.h"
#include "panels/Dialogs.h"
#include "scene/Material.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "support/GLTestContext.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"
#include "support/TestWindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace Kavren;
using Kavren::Test::captureOutput;

namespace {

// Shared by the tests of this program, so a test sets it to zero directly before the step it
// measures.
int destroyedMeshes = 0;

// Counts its own destruction. The destructor is an override, so deleting through a Mesh pointer is
// counted too, which is how the entities hold their frames.
class CountedMesh : public Mesh {
public:
    using Mesh::Mesh;
    ~CountedMesh() override { ++destroyedMeshes; }
};

// Three frames told apart by shape once in the unit box: a horizontal bar,
// a vertical bar and a square.
void writeFrames(const Kavren::Test::ScopedWorkingDirectory& dir, const std::string& folder)
{
    // Two triangles along the diagonal from corner 0 to corner 2; the triangle counts of 2
    // expected further down come from here.
    const std::vector<std::vector<int>> quad = {{0, 1, 2}, {0, 2, 3}};
    auto rectangle = [](float w, float h) { return std::vector<Vec3f>{{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}}; };
    // Brings the folder into being, since OpenMesh's writer does not create directories.
    dir.write(folder + "/.keep", "");
    // A failed assertion in a helper leaves the helper only, so the test that called it carries on
    // and reports further failures.
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(dir.path() + "/" + folder + "/a.off", rectangle(1, 0.2f), quad));
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(dir.path() + "/" + folder + "/b.off", rectangle(0.2f, 1), quad));
    ASSERT_TRUE(Kavren::Test::writeWithOpenMesh(dir.path() + "/" + folder + "/c.off", rectangle(1, 1), quad));
}

// Which of the two probes, (0.4, 0) and (0, 0.4) in clip space, got drawn.
std::pair<bool, bool> probes(const Kavren::Test::RenderTarget& target)
{
    // The coordinates fit a 32 by 32 target only: the centre of pixel 22 is at 22.5 / 32 * 2 - 1,
    // about 0.41, and that of pixel 16 at about 0.03.
    float right[4], up[4];
    target.pixel(22, 16, right);
    target.pixel(16, 22, up);
    // Alpha tells drawn from empty: it is 0 after the clear and 1 where a mesh was drawn with an
    // opaque colour.
    return {right[3] > 0.5f, up[3] > 0.5f};
}

} // namespace

TEST(SceneTest, AddingAnEntityUnderATakenNameDestroysTheEarlierOne)
{
    Scene scene("test.scene.names");
    scene.add(new Entity("walker", new CountedMesh("m1")));
    // Set after the first entity is in place, so that only what the second add destroys is
    // counted. Exactly 1 means m1 went and m2 stayed.
    destroyedMeshes = 0;
    auto* second = new Entity("walker", new CountedMesh("m2"));
    scene.add(second);
    EXPECT_EQ(destroyedMeshes, 1);
    ASSERT_EQ(scene.entities().size(), 1u);
    EXPECT_EQ(scene.entities().at("walker"), second);
}

TEST(SceneTest, EntityWithoutFramesDrawsNothingAndClearFramesDestroysThem)
{
    // A null mesh does not count as a frame. Drawing must then leave the frame index at 0 rather
    // than step through an empty list.
    Entity empty("nobody", nullptr);
    EXPECT_EQ(empty.frameCount(), 0);
    empty.draw();
    EXPECT_EQ(empty.currentFrame(), 0);

    Entity entity("some", new CountedMesh("a"));
    entity.addFrame(new CountedMesh("b"));
    EXPECT_EQ(entity.frameCount(), 2);
    destroyedMeshes = 0;
    entity.clearFrames();
    EXPECT_EQ(destroyedMeshes, 2);
    EXPECT_EQ(entity.frameCount(), 0);
}

TEST(SceneTest, DrawingClearsColourAndDepthFirst)
{
    Kavren::Test::resetGLState();
    Kavren::Test::RenderTarget target(4, 4);
    // Dirties the target and also leaves white as the clear colour. The zeros expected below can
    // therefore come only from a draw that sets its own clear colour before clearing.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    Scene scene("test.scene.clear");
    scene.draw();
    float rgba[4];
    target.pixel(1, 1, rgba);
    EXPECT_EQ(Vec4f(rgba[0], rgba[1], rgba[2], rgba[3]), Vec4f(0, 0, 0, 0));
    // Starts at 0 so that a read that fails cannot pass for the far depth of 1.
    float depth = 0;
    glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);
}

TEST(SceneRegistryTest, ReplacingTheCurrentSceneMakesTheNewOneCurrent)
{
    SceneRegistry& scenes = SceneRegistry::instance();
    Scene* first = scenes.create("test.registry.current");
    scenes.setCurrent(first);
    // From here on first is not used again, since a replaced scene need not exist any longer. What
    // matters is that the registry's current pointer has moved to the new scene.
    Scene* second = scenes.create("test.registry.current");
    EXPECT_EQ(scenes.current(), second);
    EXPECT_EQ(scenes.find("test.registry.current"), second);
    // Replacing a scene that is not current leaves the current one alone.
    scenes.create("test.registry.other");
    // The first of these two calls adds the scene and this one replaces it.
    scenes.create("test.registry.other");
    EXPECT_EQ(scenes.current(), second);
    // The registry outlives the test, so no current scene is left for the next one.
    scenes.setCurrent(nullptr);
}

// Gives each test a working directory of its own, which lets the scene files name their meshes by
// relative paths.
class SceneFileTest : public ::testing::Test {
protected:
    // Drawing here uses the fixed pipeline, so matrices, lighting or buffers left by an earlier
    // test would change what the pixels show.
    void SetUp() override { Kavren::Test::resetGLState(); }
    void TearDown() override { SceneRegistry::instance().setCurrent(nullptr); }

    Kavren::Test::ScopedWorkingDirectory dir;
    Kavren::Test::CapturedOutput output;
};

TEST_F(SceneFileTest, AnimatedEntityShowsFramesInTurn)
{
    writeFrames(dir, "anim");
    // The list mixes a tab, blank lines, leading and trailing spaces and an upper-case extension;
    // it must still give exactly three frames.
    dir.write("anim/walk.ANI", "a.off\tb.off\n\n   c.off ");
    dir.write("scene.xml", "<Kavren><scene name=\"test.scene.anim\">"
                           "<entity name=\"walker\" mesh=\"anim/walk.ANI\" gpuprogram=\"\"/>"
                           "</scene></Kavren>");
    SceneFileLoader loader;
    output = captureOutput([&] { EXPECT_TRUE(loader.loadScene("scene.xml")); });
    Scene* scene = loader.lastScene();
    ASSERT_NE(scene, nullptr);
    const Entity* walker = scene->entities().at("walker");
    ASSERT_EQ(walker->frameCount(), 3);
    // Frames of an animation carry the entity's name, whereas a mesh loaded directly is named
    // after its path.
    for (const Mesh* frame : walker->frames())
        EXPECT_EQ(frame->name(), "walker");

    Kavren::Test::RenderTarget target(32, 32);
    // One entry per draw, as right and up: the horizontal bar, the vertical bar, the square, then
    // the horizontal bar again as the animation wraps after three frames.
    const std::pair<bool, bool> expected[] = {{true, false}, {false, true}, {true, true}, {true, false}};
    for (int draw = 0; draw < 4; ++draw) {
        // Set on each round so that the alpha the probes read is 1, whatever the previous draw
        // left as current colour. The scene clears the target itself, so frames do not add up.
        glColor4f(1, 1, 1, 1);
        scene->draw();
        EXPECT_EQ(probes(target), expected[draw]) << "draw " << draw;
    }
}

TEST_F(SceneFileTest, AnimationListsAreLoadedRelativeToTheirFolder)
{
    writeFrames(dir, "anim");
    // The name has no folder while the working directory is one level up, so the mesh is found
    // only if the name is taken relative to the list.
    dir.write("anim/one.anim", "c.off");
    dir.write("anim/empty.anim", "  \n");
    Entity entity("walker", nullptr);
    output = captureOutput([&] { entity.loadAnimation("anim/one.anim"); });
    ASSERT_EQ(entity.frameCount(), 1);
    EXPECT_EQ(Kavren::Test::triangleCount(*entity.frames()[0]), 2u);

    output = captureOutput([&] { entity.loadAnimation("anim/missing.anim"); });
    // The whole output is compared, so the message stands alone and without a line break at its
    // end.
    EXPECT_EQ(output.out, "Unable to load Animation OBJ files");
    EXPECT_EQ(entity.frameCount(), 1) << "a missing list leaves the frames alone";

    // A list that exists but names nothing is not treated like a missing one: it replaces the
    // frames with none.
    entity.loadAnimation("anim/empty.anim");
    EXPECT_EQ(entity.frameCount(), 0);
}

TEST_F(SceneFileTest, SceneFileBuildsEveryScenesEntitiesWithTheirProgram)
{
    writeFrames(dir, "m");
    dir.write("m/walk.anim", "a.off b.off");
    // The file has two root elements, and the loader must go on to the second. Its scene mixes a
    // plain mesh, an animation, an unknown element and an entity with only a name.
    dir.write("scenes.xml", "<?xml version=\"1.0\"?>"
                            "<Kavren><scene name=\"test.scene.first\"><entity name=\"bar\" mesh=\"m/a.off\" "
                            "gpuprogram=\"p1\"/></scene></Kavren>"
                            "<Kavren><scene name=\"test.scene.second\">"
                            "<entity name=\"square\" mesh=\"m/c.off\" gpuprogram=\"p2\"/>"
                            "<entity name=\"walk\" mesh=\"m/walk.anim\" gpuprogram=\"p3\"/>"
                            "<unknown/><entity name=\"none\"/></scene></Kavren>");
    SceneFileLoader loader;
    output = captureOutput([&] { EXPECT_TRUE(loader.loadScene("scenes.xml")); });
    Scene* first = SceneRegistry::instance().find("test.scene.first");
    Scene* second = SceneRegistry::instance().find("test.scene.second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(loader.lastScene(), second);
    // Counts square, walk and none; the unknown element is passed over.
    ASSERT_EQ(second->entities().size(), 3u);
    const Mesh* square = second->entities().at("square")->frames()[0];
    EXPECT_EQ(square->name(), "m/c.off");
    EXPECT_EQ(Kavren::Test::materialOf(*square->subMeshes().begin()->second)->gpuProgramName(), "p2");
    const Entity* walk = second->entities().at("walk");
    ASSERT_EQ(walk->frameCount(), 2);
    // Looks at the second frame, since a program given to the first frame alone would go unnoticed
    // otherwise.
    EXPECT_EQ(Kavren::Test::materialOf(*walk->frames()[1]->subMeshes().begin()->second)->gpuProgramName(), "p3");
    // An entity without a mesh file yields an empty mesh, drawn as nothing.
    EXPECT_EQ(second->entities().at("none")->frameCount(), 1);
}

TEST_F(SceneFileTest, SceneFileFailingHalfwayLosesNothing)
{
    writeFrames(dir, "m");
    // A header without data: its reader once ran out of memory on it.
    dir.write("m/header.off", "OFF\n3 2 0\n");
    // Writing a file inside creates a folder with a mesh's name: a path that exists but cannot be
    // read as a mesh.
    dir.write("m/folder.off/inside.txt", "a folder");
    dir.write("before.xml", "<Kavren><scene name=\"test.halfway.kept\"><entity name=\"e\" mesh=\"m/a.off\"/></scene>"
                            "<scene name=\"test.halfway.replaced\"><entity name=\"e\" mesh=\"m/a.off\"/></scene>"
                            "</Kavren>");
    SceneFileLoader first;
    output = captureOutput([&] { ASSERT_TRUE(first.loadScene("before.xml")); });
    SceneRegistry& scenes = SceneRegistry::instance();
    Scene* kept = scenes.find("test.halfway.kept");
    ASSERT_NE(kept, nullptr);
    // Made current so that the checks below also show that a scene which is kept stays current.
    scenes.setCurrent(kept);

    dir.write("later.xml", "<Kavren><scene name=\"test.halfway.replaced\">"
                           "<entity name=\"first\" mesh=\"m/a.off\"/><entity name=\"broken\" mesh=\"m/header.off\"/>"
                           "<entity name=\"after\" mesh=\"m/c.off\"/></scene>"
                           "<scene name=\"test.halfway.kept\"><entity name=\"gone\" mesh=\"m/none.off\"/>"
                           "<entity name=\"folder\" mesh=\"m/folder.off\"/></scene></Kavren>");
    SceneFileLoader later;
    // The result tells whether the file could be read as a scene file. Entities that fail are
    // reported in the output and do not turn it to false.
    output = captureOutput([&] { EXPECT_TRUE(later.loadScene("later.xml")); });
    // The entities after the failing one are loaded; the failing one is
    // reported with its mesh path.
    Scene* replaced = scenes.find("test.halfway.replaced");
    ASSERT_NE(replaced, nullptr);
    // The scene named later in the file loaded nothing, so the last scene is the last one that was
    // actually built.
    EXPECT_EQ(later.lastScene(), replaced);
    EXPECT_EQ(Kavren::Test::triangleCount(*replaced->entities().at("first")->frames()[0]), 2u);
    EXPECT_EQ(Kavren::Test::triangleCount(*replaced->entities().at("after")->frames()[0]), 2u);
    EXPECT_NE(output.out.find("scene test.halfway.replaced: entity broken has nothing from m/header.off\n"),
              std::string::npos)
        << output.out;
    // A scene none of whose entities loaded replaces nothing.
    EXPECT_NE(output.out.find("scene test.halfway.kept: no entity could be loaded; the scene stays as it was\n"),
              std::string::npos)
        << output.out;
    // Comparing pointers shows it is the very same scene, not a new one under the old name. Its
    // mesh is then checked to be still filled.
    EXPECT_EQ(scenes.find("test.halfway.kept"), kept);
    EXPECT_EQ(scenes.current(), kept);
    ASSERT_EQ(kept->entities().size(), 1u);
    EXPECT_EQ(Kavren::Test::triangleCount(*kept->entities().at("e")->frames()[0]), 2u);

    // A file whose only scene loads nothing leaves no last scene, so the
    // File menu keeps showing the current one.
    dir.write("nothing.xml", "<Kavren><scene name=\"test.halfway.kept\"><entity name=\"x\" mesh=\"m/none.off\"/>"
                             "</scene></Kavren>");
    SceneFileLoader nothing;
    output = captureOutput([&] { EXPECT_TRUE(nothing.loadScene("nothing.xml")); });
    EXPECT_EQ(nothing.lastScene(), nullptr);
    EXPECT_EQ(scenes.find("test.halfway.kept"), kept);
}

TEST_F(SceneFileTest, UnreadableSceneFileCreatesNothing)
{
    SceneFileLoader loader;
    output = captureOutput([&] { EXPECT_FALSE(loader.loadScene("nothing.xml")); });
    // The 28 characters end with the number sign. The error number and text that follow are left
    // out of the comparison.
    EXPECT_EQ(output.out.substr(0, 28), "erreur while loading\nerror #");
    EXPECT_EQ(loader.lastScene(), nullptr);
}

TEST_F(SceneFileTest, LoadingAMeshAgainReplacesItsSceneAndKeepsCurrentValid)
{
    writeFrames(dir, "m");
    const std::string path = dir.path() + "/m/a.off";
    SceneFileLoader loader;
    output = captureOutput([&] { EXPECT_TRUE(loader.loadMesh(path)); });
    Scene* first = loader.lastScene();
    ASSERT_NE(first, nullptr);
    // A mesh loaded on its own gets a scene and an entity that are both named by the path, so the
    // second load below meets a taken name.
    EXPECT_EQ(first->name(), path);
    ASSERT_EQ(first->entities().count(path), 1u);
    EXPECT_EQ(Kavren::Test::triangleCount(*first->entities().at(path)->frames()[0]), 2u);
    SceneRegistry::instance().setCurrent(first);

    // Even when the file has gone in between and the load fails (and says
    // so).
    std::remove(path.c_str());
    // The failed load still builds a scene and puts it in the place of the first. After this,
    // first must not be used; the current scene has to be the replacement.
    SceneFileLoader again;
    output = captureOutput([&] { EXPECT_FALSE(again.loadMesh(path)); });
    EXPECT_NE(output.out.find("Couldn't load mesh: " + path), std::string::npos);
    EXPECT_EQ(SceneRegistry::instance().find(path), again.lastScene());
    EXPECT_EQ(SceneRegistry::instance().current(), again.lastScene());
    Kavren::Test::RenderTarget target(8, 8);
    // Nothing is compared here. Drawing goes through the current pointer and would reach a
    // destroyed scene if the registry had kept the old one.
    SceneRegistry::instance().current()->draw();
}

namespace {

// A shown main window over an empty data folder; the file dialog answers
// with the path the test sets.
class FileMenuTest : public ::testing::Test {
protected:
    // The data folder is in place before the window is made, and the menu bar before a test looks
    // for its entries. The responder stands in for the file dialog, which would wait for a user,
    // and notes what it was asked.
    void SetUp() override
    {
        dir.write("data/readme.txt", "no description files");
        window = Kavren::Test::showMainWindow();
        window->setMenuBar();
        Kavren::Dialogs::setOpenFileResponder(
            [this](const QString& caption, const QString& directory, const QString& filter) {
                asked.push_back((caption + "|" + directory + "|" + filter).toStdString());
                return QString::fromStdString(answer);
            });
    }
    // The order matters. The responder holds a pointer to this fixture and must go first, and the
    // current scene is dropped while the window still exists. Destroying the window can leave no
    // GL context current, so the test context is made current for the tests that follow.
    void TearDown() override
    {
        Kavren::Dialogs::setOpenFileResponder(nullptr);
        SceneRegistry::instance().setCurrent(nullptr);
        window.reset();
        Kavren::Test::makeContextCurrent();
    }

    // The text must include the ampersand that marks the shortcut letter. Null when the File menu
    // has no such entry.
    QAction* fileEntry(const QString& text)
    {
        for (QAction* menu : window->menuBar()->actions())
            if (menu->text() == "&File")
                for (QAction* entry : menu->menu()->actions())
                    if (entry->text() == text)
                        return entry;
        return nullptr;
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    std::unique_ptr<KavrenMainWindow> window;
    std::string answer;
    // One line per dialog, as caption, directory and filter joined by bars; comparing the whole
    // list also shows how many dialogs opened.
    std::vector<std::string> asked;
};

} // namespace

TEST_F(FileMenuTest, AddMeshMakesTheMeshItsOwnCurrentScene)
{
    writeFrames(dir, "m");
    answer = "m/c.off";
    QAction* addMesh = fileEntry("&addMesh");
    ASSERT_NE(addMesh, nullptr);
    const auto output = captureOutput([&] { addMesh->trigger(); });
    EXPECT_EQ(asked, std::vector<std::string>{"select file|./|Mesh(*.*)"});
    Scene* scene = SceneRegistry::instance().current();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->name(), "m/c.off");
    const Mesh* mesh = scene->entities().at("m/c.off")->frames()[0];
    EXPECT_EQ(Kavren::Test::triangleCount(*mesh), 2u);
    // A position buffer exists only once the mesh has been prepared for drawing, not merely read.
    EXPECT_NE(mesh->positionBuffer(), nullptr);
    EXPECT_EQ(Kavren::Test::materialOf(*mesh->subMeshes().begin()->second)->gpuProgramName(), "drawmesh");
    // The written file carries no normals, so they have to be calculated on the way in.
    EXPECT_NE(output.out.find("Calculating vnormals"), std::string::npos);
}

TEST_F(FileMenuTest, AddSceneMakesTheLastSceneOfTheFileCurrent)
{
    writeFrames(dir, "m");
    dir.write("m/walk.anim", "a.off b.off c.off");
    dir.write("two.xml", "<Kavren><scene name=\"test.menu.one\"><entity name=\"e\" mesh=\"m/a.off\" gpuprogram=\"x\"/>"
                         "</scene><scene name=\"test.menu.two\"><entity name=\"w\" mesh=\"m/walk.anim\" "
                         "gpuprogram=\"y\"/></scene></Kavren>");
    answer = "two.xml";
    QAction* addScene = fileEntry("&addScene");
    ASSERT_NE(addScene, nullptr);
    captureOutput([&] { addScene->trigger(); });
    EXPECT_EQ(asked, std::vector<std::string>{"select file|./|Scene(*.xml)"});
    // The first scene of the file is registered as well; it is just not the one made current.
    ASSERT_NE(SceneRegistry::instance().find("test.menu.one"), nullptr);
    Scene* current = SceneRegistry::instance().current();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->name(), "test.menu.two");
    EXPECT_EQ(current->entities().at("w")->frameCount(), 3);
}

TEST_F(FileMenuTest, CancelledDialogsAndBrokenSceneFilesKeepTheCurrentScene)
{
    writeFrames(dir, "m");
    answer = "m/a.off";
    captureOutput([&] { fileEntry("&addMesh")->trigger(); });
    Scene* shown = SceneRegistry::instance().current();
    ASSERT_NE(shown, nullptr);
    // Taken after the first mesh is in, so that a scene added by one of the failing steps below
    // would show in the count.
    const size_t scenes = SceneRegistry::instance().size();

    answer = "";
    EXPECT_FALSE(window->openMesh());
    EXPECT_FALSE(window->openScene());
    // Neither element is closed, so parsing fails and no scene may come of it.
    dir.write("broken.xml", "<Kavren><scene name=\"x\">");
    answer = "broken.xml";
    // Starts as true so that the check below fails unless openScene really returned false.
    bool result = true;
    const auto output = captureOutput([&] { result = window->openScene(); });
    EXPECT_FALSE(result);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // without copying the string.
    EXPECT_EQ(output.out.rfind("erreur while loading\nerror #", 0), 0u) << output.out;
    EXPECT_EQ(SceneRegistry::instance().current(), shown);
    EXPECT_EQ(SceneRegistry::instance().size(), scenes);
}

TEST_F(FileMenuTest, ViewerLightsTheSceneWithAWhiteLight)
{
    // Light settings belong to a GL context, so the viewer's own must be current while they are
    // read. The values are copied out and the test context is restored before they are checked.
    window->viewer()->makeCurrent();
    float diffuse[4], specular[4];
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glGetLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    const bool lighting = glIsEnabled(GL_LIGHTING) && glIsEnabled(GL_LIGHT0);
    window->viewer()->doneCurrent();
    Kavren::Test::makeContextCurrent();
    EXPECT_TRUE(lighting);
    EXPECT_EQ(Vec4f(diffuse[0], diffuse[1], diffuse[2], diffuse[3]), Vec4f(1, 1, 1, 1));
    EXPECT_EQ(Vec4f(specular[0], specular[1], specular[2], specular[3]), Vec4f(1, 1, 1, 1));
}
