/*
 * Runs image reading, shader include expansion, log translation, text file reading and texture
 * creation on inputs outside their normal range, and compares results and printed text with exact
 * expectations. The file tests build a scratch directory first and then read from it by relative
 * name, so that object has to stay alive for the whole test. Include expansion and log translation
 * share the global includeLineMap, which is why the log test fills the map itself. The texture
 * test needs a current GL context before it can ask the driver for its limits.
 */
#include <GL/glew.h>

#include "gpu/Shader.h"
#include "app/Registries.h"
#include "gpu/Texture.h"

#include "support/GLTestContext.h"
#include "support/MemoryProbe.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using Kavren::Test::captureOutput;

// PFM images and GLSL sources from other people: headers far beyond their
// files, numbers that are not finite, folders, pipes and dangling links where
// files are expected, includes that name themselves. Each ends with a clear
// message, bounded memory and the next file read as usual.

namespace {

// This equals 256 MiB, room for ordinary growth of the process but far below the 120 GB that a
// 100000 x 100000 image of three floats per pixel would take.
const long memoryAllowanceKilobytes = 256 * 1024;

// The floats are appended as they lie in memory, so the header has to declare the host's byte
// order. In PFM a negative scale means little-endian, hence the -1 in the headers below.
std::string pfm(const std::string& header, const std::vector<float>& values)
{
    std::string bytes = header;
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    return bytes;
}

// ASSERT_EQ needs a void function and on failure leaves only this helper, so the calling test
// would carry on without its pipe. Opening a pipe for reading normally blocks until a writer
// appears, and no test here opens one for writing.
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
    // Twelve floats are exactly the 2 x 2 pixels of a three-channel "PF" image. The one-channel
    // "Pf" case needs only four of them, so it also shows that surplus bytes are accepted.
    const std::vector<float> four(12, 0.5f);
    dir.write("folder.pfm/inside.txt", "a folder");
    makePipe(dir, "pipe.pfm");
    makeDanglingLink(dir, "dangling.pfm");
    // In the second case 65536 x 65537 is 4295032832, which would shrink to 65536 in 32-bit
    // arithmetic. The expected message quotes the full sizes.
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
        // lstat looks at the link itself, so the dangling link counts as existing and is left
        // alone. With stat the case would look absent and the write would go to the link's path.
        if (::lstat((dir.path() + "/" + c.name).c_str(), &info) != 0)
            dir.write(c.name, c.content);
        Kavren::FloatImage image;
        bool read = false;
        // The peak is taken just before the call, so the difference is what this one read adds to
        // it and the setup above is not counted.
        const long before = Kavren::Test::peakVirtualKilobytes();
        const auto output = captureOutput([&] { read = Kavren::readImageFile(c.name, image); });
        EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(output.out, c.out);
        EXPECT_EQ(output.err, "");
        if (read) {
            // Texels are counted per pixel and not per channel, so a 2 x 2 image has four whether
            // its file stores one float per pixel or three.
            EXPECT_EQ(image.texels.size(), static_cast<std::size_t>(image.width * image.height));
        }
    }
    // The values of a file are its content, whatever they are.
    Kavren::FloatImage image;
    // The file is still there from the loop. Its six floats form two texels in file order: NaN,
    // infinity and minus infinity, then 1e38, -0 and 1.
    ASSERT_TRUE(Kavren::readPFM("not-finite.pfm", image));
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this value.
    EXPECT_TRUE(std::isnan(image.texels[0].x));
    EXPECT_EQ(image.texels[0].y, INFINITY);
    EXPECT_EQ(image.texels[1].x, 1e38f);

    // The image object still holds the previous picture, so this also shows that a new read
    // replaces the old size and texels.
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
    // The table above only names this file. It has to be written before the loop expands it.
    dir.write("shaders/self.glsl", "#include \"self.glsl\"\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expanded;
        const auto output = captureOutput([&] {
            // The directive follows an "a" on the same line. A target that cannot be read leaves
            // just that "a" and its line end, and the last line gains a newline, giving "a\nb\n".
            expanded =
                Kavren::expandIncludes("shaders/main.frag", std::string("a#include \"") + c.name + "\"\nb", "shaders/");
        });
        EXPECT_EQ(expanded, c.expanded);
        EXPECT_EQ(output.out, c.out);
        std::size_t lines = 0;
        for (char ch : expanded)
            lines += ch == '\n';
        // The map holds one entry per line of expanded text. The self.glsl result has three
        // newlines, so three entries are expected, and translateInfoLog relies on that match.
        EXPECT_EQ(Kavren::includeLineMap.size(), lines);
    }

    // Many directives cost what they include, no more.
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "#include \"part.glsl\"\n";
    const long before = Kavren::Test::peakVirtualKilobytes();
    const std::string expanded = Kavren::expandIncludes("shaders/main.frag", many, "shaders/");
    EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
    // Each directive becomes the 12 characters of part.glsl plus its own line end, 13 in all. The
    // extra 1 is the newline given to the empty text after the last directive, so the total is
    // 260001.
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
    EXPECT_EQ(Kavren::translateInfoLog("0:3(9): error: z\n0(2) : w"),
              "0:<file.glsl>:7(9): error: z\n0<file.glsl>(7) : w");
}

TEST(HostileShaderSourceTest, StagesNamingPipesFoldersAndLinksAreMissingFiles)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("folder.vert/inside.txt", "a folder");
    makePipe(dir, "pipe.frag");
    makeDanglingLink(dir, "dangling.geom");
    for (const char* path : {"folder.vert", "pipe.frag", "dangling.geom"}) {
        // Starting from 7 proves that the call itself sets the size to 0.
        unsigned size = 7;
        std::unique_ptr<char[]> text;
        const auto output = captureOutput([&] { text = Kavren::readTextFile(path, size); });
        EXPECT_EQ(size, 0u) << path;
        // EXPECT_STREQ treats a null pointer as different from "", so the result has to be a real,
        // terminated empty string that callers can use without a null check.
        EXPECT_STREQ(text.get(), "") << path;
        EXPECT_EQ(output.out, "shader files doesn't exist\n") << path;
    }
}

// Sizes a description file (or an image) may declare that pass what the
// driver takes: some drivers take the process down with them ("stack
// smashing detected") instead of raising an error. They never reach GL; the
// texture is registered without storage, with a line naming the limit.
TEST(HostileTextureSizeTest, SizesBeyondTheDriverNeverReachGL)
{
    Kavren::Test::makeContextCurrent();
    GLint largest = 0, layers = 0, cube = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS_EXT, &layers);
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &cube);
    // The "stack" case is 2048 texels wide and high and has to fail on its byte count, not on its
    // sides.
    ASSERT_GE(largest, 4096);
    Kavren::TextureRegistry& textures = Kavren::TextureRegistry::instance();
    const struct {
        const char* name;
        // Creation is wrapped in a function so that it runs inside the loop, where its output and
        // memory can be measured, and not while the table is built.
        std::function<Kavren::Texture*()> create;
        GLenum target;
        std::string out;
    } cases[] = {
        {"wide", [&] { return textures.createTexture2D("wide", 2147483647, 1, GL_RGBA16F_ARB, nullptr, false); },
         GL_TEXTURE_2D, "texture wide of 2147483647 x 1 x 1 exceeds GL_MAX_TEXTURE_SIZE " + std::to_string(largest)},
        {"tall", [&] { return textures.createTexture2D("tall", 4, largest + 1, GL_RGBA8, nullptr, true); },
         GL_TEXTURE_2D, "exceeds GL_MAX_TEXTURE_SIZE " + std::to_string(largest)},
        {"deep", [&] { return textures.createTextureArray("deep", 4, 4, 2147483647, GL_RGBA16F_ARB, nullptr, false); },
         GL_TEXTURE_2D_ARRAY_EXT,
         "texture deep of 4 x 4 x 2147483647 exceeds GL_MAX_ARRAY_TEXTURE_LAYERS " + std::to_string(layers)},
        {"heavy", [&] { return textures.createTexture2D("heavy", 16384, 16384, GL_RGBA32F_ARB, nullptr, false); },
         GL_TEXTURE_2D,
         "texture heavy of 16384 x 16384 x 1 exceeds the bound of 1073741824 bytes per texture (4294967296 bytes)"},
        {"stack", [&] { return textures.createTextureArray("stack", 2048, 2048, 64, GL_RGBA32F_ARB, nullptr, false); },
         GL_TEXTURE_2D_ARRAY_EXT, "exceeds the bound of 1073741824 bytes per texture (4294967296 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // glGetError hands back one recorded error per call, so the loop empties them all.
        // Otherwise an older error would be blamed on this case at the end of the loop.
        while (glGetError() != GL_NO_ERROR) {
        }
        Kavren::Texture* texture = nullptr;
        const long before = Kavren::Test::peakVirtualKilobytes();
        const auto output = captureOutput([&] { texture = c.create(); });
        EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        // Some cases give only the end of the message. The added newline pins that end, so a limit
        // of 16384 cannot match a printed 163840.
        EXPECT_NE(output.out.find(c.out + "\n"), std::string::npos) << output.out;
        ASSERT_EQ(textures.find(c.name), texture);
        // Two null pointers would pass the comparison above, so this check is what protects the
        // bind below.
        ASSERT_NE(texture, nullptr);
        // A texture level without storage reports width 0. Starting from -1 shows that the 0 came
        // from GL.
        GLint stored = -1;
        texture->bind();
        glGetTexLevelParameteriv(c.target, 0, GL_TEXTURE_WIDTH, &stored);
        texture->unbind();
        EXPECT_EQ(stored, 0) << "no storage";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // The cube's own creation (the registry gives cubes no storage) is
    // bounded the same way.
    Kavren::TextureCube cubeTexture("cube");
    // One texel past the limit is the smallest size that has to be refused. The 6 stands for the
    // faces of a cube map.
    const auto output = captureOutput([&] { cubeTexture.create(cube + 1, cube + 1, 6, GL_RGBA8, nullptr, false); });
    EXPECT_NE(output.out.find("exceeds GL_MAX_CUBE_MAP_TEXTURE_SIZE " + std::to_string(cube)), std::string::npos)
        << output.out;
    // Sizes within every limit still get their storage.
    Kavren::Texture* fine = textures.createTexture2D("fine", 64, 32, GL_RGBA16F_ARB, nullptr, false);
    GLint stored = 0;
    fine->bind();
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &stored);
    fine->unbind();
    EXPECT_EQ(stored, 64);
}
