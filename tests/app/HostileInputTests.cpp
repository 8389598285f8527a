#include <GL/glew.h>

#include "app/StartupLoader.h"

#include "app/Registries.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "support/GLTestContext.h"
#include "support/MemoryProbe.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using Kavren::Test::captureOutput;

// A data folder in which some "description files" are nothing of the kind:
// a folder, a pipe, a dangling link, an empty file, nesting deep enough to
// exhaust the parser's stack, a texture no driver can hold. The folder still
// loads: every bad file reports itself, every good file is loaded, and a
// reload after a good file went bad keeps what that file had registered.

namespace {

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(HostileDataFolderTest, BadFilesReportThemselvesAndGoodOnesLoad)
{
    Kavren::Test::makeContextCurrent();
    Kavren::Test::resetRegistries();
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("shaders/quad.vert", Kavren::Test::quadVertexShader());
    dir.write("shaders/fill.frag", Kavren::Test::constantFragmentShader(1, 0, 0, 1));
    const std::string good = R"(<Kavren><textures><texture2d name="target" w="8" h="8"/></textures>
  <gpuprograms><gpuprogram name="fill"><shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
    <output><texture2d name="target"/></output></gpuprogram></gpuprograms>
  <compositor name="main"><pass passtype="drawquad" name="fill"/><output texture="target"/></compositor></Kavren>)";
    dir.write("data/good.xml", good);
    dir.write("data/empty.xml", "");
    std::string deep = "<Kavren>";
    for (int i = 0; i < 100000; ++i)
        deep += "<gpuprograms>";
    dir.write("data/deep.xml", deep);
    dir.write("data/huge.xml",
              R"(<Kavren><textures><texture2d name="huge" w="100000" h="100000"/></textures></Kavren>)");
    dir.write("data/folder.xml/inside.txt", "a folder");
    ASSERT_EQ(::mkfifo((dir.path() + "/data/pipe.xml").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("no-such-file.xml", (dir.path() + "/data/link.xml").c_str()), 0);

    Kavren::StartupLoader* loader = nullptr;
    const long before = Kavren::Test::peakVirtualKilobytes();
    const auto output = captureOutput([&] { loader = new Kavren::StartupLoader(); });
    EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, 256 * 1024);
    // Listed by kind; only regular files are read.
    EXPECT_NE(output.out.find("folder.xml (dir)\n"), std::string::npos);
    EXPECT_NE(output.out.find("pipe.xml:\n"), std::string::npos);
    EXPECT_NE(output.out.find("link.xml:\n"), std::string::npos);
    // The check on construction and each phase's own parse, three phases.
    EXPECT_EQ(occurrences(output.out, "erreur while loading\nerror #12 : Error document empty.\n"), 6u);
    EXPECT_EQ(occurrences(output.out, "erreur while loading\nerror #3 : Error parsing Element.\n"), 6u);
    EXPECT_EQ(occurrences(output.out, "texture huge of 100000 x 100000 x 1 exceeds GL_MAX_TEXTURE_SIZE "), 1u);
    EXPECT_EQ(occurrences(output.out, "texture huge of 100000 x 100000 x 1 has no storage\n"), 1u);
    // The size never reached GL, so GL has nothing to report.
    EXPECT_EQ(occurrences(output.out, ": invalid value\n"), 0u);

    Kavren::Texture* target = Kavren::TextureRegistry::instance().find("target");
    Kavren::GpuProgram* fill = Kavren::GpuProgramRegistry::instance().find("fill");
    Kavren::Pipeline* main = Kavren::PipelineRegistry::instance().find("main");
    ASSERT_NE(target, nullptr);
    ASSERT_NE(fill, nullptr);
    ASSERT_NE(main, nullptr);

    // The good file goes bad: the reload reports it and keeps what it had
    // registered.
    dir.write("data/good.xml", good.substr(0, good.size() / 2));
    bool reloaded = false;
    captureOutput([&] { reloaded = loader->loadDataFolder(); });
    EXPECT_TRUE(reloaded);
    // The huge texture never reached GL: no refusal waits for the next check.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(Kavren::TextureRegistry::instance().find("target"), target);
    EXPECT_EQ(Kavren::GpuProgramRegistry::instance().find("fill"), fill);
    EXPECT_EQ(Kavren::PipelineRegistry::instance().find("main"), main);

    Kavren::Test::ViewerStandIn viewer;
    main->apply();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    loader->tearDown();
    delete loader;
    Kavren::Test::resetRegistries();
}
