#include <GL/glew.h>

#include "gpu/Shader.h"
#include "gpu/Texture.h"

#include "support/MemoryProbe.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using Kavren::Test::captureOutput;

// PFM images and GLSL sources from other people: headers far beyond their
// files, numbers that are not finite, folders, pipes and dangling links where
// files are expected, includes that name themselves. Each ends with a clear
// message, bounded memory and the next file read as usual.

namespace {

const long memoryAllowanceKilobytes = 256 * 1024;

std::string pfm(const std::string& header, const std::vector<float>& values)
{
    std::string bytes = header;
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    return bytes;
}

void makePipe(const Kavren::Test::ScopedWorkingDirectory& dir, const std::string& name)
{
    ASSERT_EQ(::mkfifo((dir.path() + "/" + name).c_str(), 0644), 0);
}

void makeDanglingLink(const Kavren::Test::ScopedWorkingDirectory& dir, const std::string& name)
{
    ASSERT_EQ(::symlink("no-such-target", (dir.path() + "/" + name).c_str()), 0);
}

} // namespace

TEST(HostilePfmTest, EveryCaseEndsWithAnAnswerAndBoundedMemory)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    const std::vector<float> four(12, 0.5f);
    dir.write("folder.pfm/inside.txt", "a folder");
    makePipe(dir, "pipe.pfm");
    makeDanglingLink(dir, "dangling.pfm");
    const struct {
        const char* name;
        std::string content; // written unless the case made the path itself
        bool read;
        std::string out;
    } cases[] = {
        {"huge.pfm", pfm("PF\n100000 100000\n-1\n", four), false,
         "huge.pfm: PFM header claims 100000 x 100000 pixels, more than the file can hold\n"},
        {"wraps32.pfm", pfm("PF\n65536 65537\n-1\n", four), false,
         "wraps32.pfm: PFM header claims 65536 x 65537 pixels, more than the file can hold\n"},
        {"empty.pfm", "", false, ""},
        {"folder.pfm", "", false, ""},
        {"pipe.pfm", "", false, ""},
        {"dangling.pfm", "", false, ""},
        {"nan-scale.pfm", pfm("PF\n2 2\nnan\n", four), true, ""},
        {"inf-scale.pfm", pfm("Pf\n2 2\n-inf\n", four), true, ""},
        {"not-finite.pfm", pfm("PF\n1 2\n-1\n", {NAN, INFINITY, -INFINITY, 1e38f, -0.0f, 1.0f}), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat info;
        if (::lstat((dir.path() + "/" + c.name).c_str(), &info) != 0)
            dir.write(c.name, c.content);
        Kavren::FloatImage image;
        bool read = false;
        const long before = Kavren::Test::peakVirtualKilobytes();
        const auto output = captureOutput([&] { read = Kavren::readImageFile(c.name, image); });
        EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, "");
        if (read) {
            EXPECT_EQ(image.texels.size(), static_cast<std::size_t>(image.width * image.height));
        }
    }
    // The values of a file are its content, whatever they are.
    Kavren::FloatImage image;
    ASSERT_TRUE(Kavren::readPFM("not-finite.pfm", image));
    EXPECT_TRUE(std::isnan(image.texels[0].x));
    EXPECT_EQ(image.texels[0].y, INFINITY);
    EXPECT_EQ(image.texels[1].x, 1e38f);

    dir.write("good.pfm", pfm("Pf\n2 1\n-1\n", {0.25f, 0.75f}));
    ASSERT_TRUE(Kavren::readImageFile("good.pfm", image));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.texels[1].x, 0.75f);
}

TEST(HostileIncludeTest, IncludesOfWhatIsNoSourceFile)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("shaders/folder.glsl/inside.txt", "a folder");
    dir.write("shaders/empty.glsl", "");
    dir.write("shaders/part.glsl", "float part;\n");
    makePipe(dir, "shaders/pipe.glsl");
    makeDanglingLink(dir, "shaders/dangling.glsl");
    const struct {
        const char* name;
        std::string expanded;
        std::string out;
    } cases[] = {
        {"folder.glsl", "a\nb\n", "shader files doesn't exist\n"},
        {"pipe.glsl", "a\nb\n", "shader files doesn't exist\n"},
        {"dangling.glsl", "a\nb\n", "shader files doesn't exist\n"},
        {"empty.glsl", "a\nb\n", ""},
        // Directives inside included text are not expanded, so a file that
        // includes itself is read once.
        {"self.glsl", "a#include \"self.glsl\"\n\nb\n", ""},
    };
    dir.write("shaders/self.glsl", "#include \"self.glsl\"\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expanded;
        const auto output = captureOutput([&] {
            expanded = Kavren::expandIncludes("shaders/main.frag", std::string("a#include \"") + c.name + "\"\nb",
                                              "shaders/");
        });
        EXPECT_EQ(expanded, c.expanded);
        EXPECT_EQ(output.out, c.out);
        std::size_t lines = 0;
        for (char ch : expanded)
            lines += ch == '\n';
        EXPECT_EQ(Kavren::includeLineMap.size(), lines);
    }

    // Many directives cost what they include, no more.
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "#include \"part.glsl\"\n";
    const long before = Kavren::Test::peakVirtualKilobytes();
    const std::string expanded = Kavren::expandIncludes("shaders/main.frag", many, "shaders/");
    EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
    EXPECT_EQ(expanded.size(), 20000 * std::strlen("float part;\n\n") + 1);
}

TEST(HostileIncludeTest, LogReferencesOutsideTheLineMapAreCopied)
{
    Kavren::includeLineMap.assign(3, Kavren::SourceLine{"file.glsl", 7});
    const std::string untouched[] = {
        "0(99999999999999999999) : error",
        "0(-1) : error",
        "0(0) : error",
        "0:99999999999999999999(1): error: x",
        "0:4(1): error: y",
        "((((",
        "))))",
        "(",
        "0:",
        "",
    };
    for (const std::string& log : untouched)
        EXPECT_EQ(Kavren::translateInfoLog(log), log) << log;
    EXPECT_EQ(Kavren::translateInfoLog("0:3(9): error: z\n0(2) : w"), "0:<file.glsl>:7(9): error: z\n0<file.glsl>(7) : w");
}

TEST(HostileShaderSourceTest, StagesNamingPipesFoldersAndLinksAreMissingFiles)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("folder.vert/inside.txt", "a folder");
    makePipe(dir, "pipe.frag");
    makeDanglingLink(dir, "dangling.geom");
    for (const char* path : {"folder.vert", "pipe.frag", "dangling.geom"}) {
        unsigned size = 7;
        std::unique_ptr<char[]> text;
        const auto output = captureOutput([&] { text = Kavren::readTextFile(path, size); });
        EXPECT_EQ(size, 0u) << path;
        EXPECT_STREQ(text.get(), "") << path;
        EXPECT_EQ(output.out, "shader files doesn't exist\n") << path;
    }
}
