/*
 * Loads description files that are broken or ask for far too much, and checks what the loader
 * prints, what its phases return and how much memory it takes. The fixture first registers a
 * texture, a program and a pipeline from a small valid file and remembers their addresses. Each
 * table entry then goes through load, which runs the three phases under output capture, and
 * afterwards the earlier objects must still be found and a fresh file must load. Files that cannot
 * be parsed fail in each phase, while files that parse succeed even though their contents are
 * refused. The registries are shared by the whole process, so they are reset before and after each
 * test.
 */
#include <GL/glew.h>

#include "render/DescriptionFile.h"

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Texture.h"
#include "render/Pipeline.h"
#include "render/RenderTestSupport.h"
#include "support/GLTestContext.h"
#include "support/MemoryProbe.h"
#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QDir>
#include <cstdint>
#include <QImage>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kavren;
using Kavren::Test::captureOutput;

// Description files from other people: deep nesting, folders and pipes where
// files are expected, empty files, sizes and counts far beyond reason, images
// that are not what their names say. Each file ends with a clear message and
// bounded memory; what earlier files registered stays, and the next file
// still loads.

namespace {

// 256 MiB, compared with the difference between two readings taken around one load, not with the
// total of the process.
const long memoryAllowanceKilobytes = 256 * 1024;

// These files fail before the parser reads a row, so the location is 0:0.
std::string report(const std::string& path, int id, const std::string& description)
{
    // The description appears twice, after the error number and after the location. The tests
    // compare this text for equality, so each line break counts.
    return "erreur while loading\nerror #" + std::to_string(id) + " : " + description + "\n" + path +
           ":0:0: " + description + "\n";
}

// The CRC-32 that PNG chunks carry, computed bit by bit: the register starts as all ones and is
// complemented at the end.
std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    // The bytes must be unsigned: a negative char such as 0x86 would be sign-extended and flip the
    // upper 24 bits of the register too.
    for (unsigned char b : bytes) {
        crc ^= b;
        // Negating the lowest bit gives a mask of all zeros or all ones, so the polynomial is
        // mixed in only when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, the order PNG uses: 100000 is 0x000186a0 and becomes 00 01 86 a0.
std::string bigEndian32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

class HostileDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        Kavren::Test::resetRegistries();
        dir.write("shaders/quad.vert", Kavren::Test::quadVertexShader());
        dir.write("shaders/fill.frag", Kavren::Test::constantFragmentShader(1, 1, 1, 1));
        // What an earlier file registered, which no later file may take away.
        dir.write("data/earlier.xml", R"(<Kavren>
  <textures><texture2d name="kept" w="4" h="4"/></textures>
  <gpuprograms><gpuprogram name="keeper"><shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
    <output><texture2d name="kept"/></output></gpuprogram></gpuprograms>
  <compositor name="stays"><pass passtype="drawquad" name="keeper"/><output texture="kept"/></compositor>
</Kavren>)");
        load("data/earlier.xml");
        kept = TextureRegistry::instance().find("kept");
        keeper = GpuProgramRegistry::instance().find("keeper");
        stays = PipelineRegistry::instance().find("stays");
        // A fatal failure in SetUp makes googletest skip the test body. Without these checks a
        // null pointer would later match a failed lookup, and the comparison would prove nothing.
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(keeper, nullptr);
        ASSERT_NE(stays, nullptr);
    }
    void TearDown() override { Kavren::Test::resetRegistries(); }

    // All three phases, as the folder loader runs them; the results of the
    // phases in order.
    static std::vector<bool> load(const std::string& path, Kavren::Test::CapturedOutput* output = nullptr)
    {
        std::vector<bool> results;
        const auto captured = captureOutput([&] {
            // Constructed inside the capture because construction already prints a report for an
            // unreadable file.
            DescriptionFile file(path);
            results.push_back(file.loadTextures());
            results.push_back(file.loadGpuPrograms());
            results.push_back(file.loadPipelines());
            // Waits for the issued GL commands to complete, so their cost falls before the caller
            // takes its second memory reading.
            glFinish();
        });
        if (output)
            *output = captured;
        return results;
    }

    // Compares addresses, not just names, so a different object registered under an old name fails
    // as well as a missing one.
    void expectEarlierFileKept() const
    {
        EXPECT_EQ(TextureRegistry::instance().find("kept"), kept);
        EXPECT_EQ(GpuProgramRegistry::instance().find("keeper"), keeper);
        EXPECT_EQ(PipelineRegistry::instance().find("stays"), stays);
    }

    void expectNextFileLoads()
    {
        dir.write("data/next.xml", "<Kavren><textures><texture2d name=\"next\" w=\"2\" h=\"2\"/></textures></Kavren>");
        // The file holds only textures, yet three true results are expected: a phase that finds
        // nothing to do counts as success.
        EXPECT_EQ(load("data/next.xml"), std::vector<bool>(3, true));
        EXPECT_NE(TextureRegistry::instance().find("next"), nullptr);
    }

    Kavren::Test::ScopedWorkingDirectory dir;
    // Borrowed from the registries and never deleted here; they are meaningful only until TearDown
    // resets the registries.
    Texture* kept = nullptr;
    GpuProgram* keeper = nullptr;
    Pipeline* stays = nullptr;
};

} // namespace

TEST_F(HostileDescriptionTest, FilesThatAreNoDocuments)
{
    // Writing a file inside it makes data/folder.xml itself a folder.
    dir.write("data/folder.xml/inside.txt", "a folder");
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir.path() + "/data/pipe.xml").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("no-such-file.xml", (dir.path() + "/data/dangling.xml").c_str()), 0);
    dir.write("data/empty.xml", "");
    // A parser that recurses once per level would need 100000 nested calls for this file.
    dir.write("data/deep.xml", "<Kavren>" + Kavren::Test::nestedXml("textures", 100000) + "</Kavren>");
    // Here the input ends with all 100001 elements still open.
    std::string unclosed = "<Kavren>";
    for (int i = 0; i < 100000; ++i)
        unclosed += "<a>";
    dir.write("data/deep-unclosed.xml", unclosed);
    const struct {
        const char* path;
        std::string report;
    } cases[] = {
        {"data/folder.xml", report("data/folder.xml", 2, "Failed to open file")},
        {"data/pipe.xml", report("data/pipe.xml", 2, "Failed to open file")},
        {"data/dangling.xml", report("data/dangling.xml", 2, "Failed to open file")},
        {"data/empty.xml", report("data/empty.xml", 12, "Error document empty.")},
        {"data/deep.xml", report("data/deep.xml", 3, "Error parsing Element.")},
        {"data/deep-unclosed.xml", report("data/deep-unclosed.xml", 3, "Error parsing Element.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Kavren::Test::CapturedOutput output;
        const long before = Kavren::Test::peakVirtualKilobytes();
        EXPECT_EQ(load(c.path, &output), std::vector<bool>(3, false));
        EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        // The check on construction and each of the three phases report it.
        std::string expected;
        for (int i = 0; i < 4; ++i)
            expected += c.report;
        EXPECT_EQ(output.out, expected);
        EXPECT_EQ(output.err, "");
        expectEarlierFileKept();
        expectNextFileLoads();
    }
}

TEST_F(HostileDescriptionTest, SizesCountsAndImagesBeyondReason)
{
    dir.write("images/folder.png/inside.txt", "a folder");
    ASSERT_EQ(::mkfifo((dir.path() + "/images/pipe.png").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir.path() + "/images/pipe.pfm").c_str(), 0644), 0);
    dir.write("images/empty.png", "");
    // Sixteen bytes of data stand against a claim of 100000 x 100000 pixels, which at three floats
    // each would take 120 GB.
    dir.write("images/huge.pfm", "PF\n100000 100000\n-1.0\n" + std::string(16, '\0'));
    // A PNG whose header claims 100000 x 100000 pixels, and nothing after it.
    std::string png = "\x89PNG\r\n\x1a\n";
    // The explicit length keeps the zero bytes, at which a plain literal would end: 4 bytes of
    // chunk type and 13 of data, the 0x0d written before it. The checksum covers type and data but
    // not that length.
    const std::string header = std::string("IHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 17);
    png += std::string("\0\0\0\x0d", 4) + header + bigEndian32(crc32(header));
    png += std::string("\0\0\0\0IDAT", 8) + bigEndian32(crc32("IDAT"));
    dir.write("images/huge.png", png);
    // The bodies are text only; nothing is loaded until the loop. In the heavy case, 16384 x 16384
    // texels of 16 bytes make 4294967296 bytes, four times the bound. In the samples case, 65536 x
    // 65536 is 2^32, which wraps to 0 in 32 bits, so a naive product would look small.
    const struct {
        const char* name;
        std::string body;
        std::string out;     // expected in standard output
        const char* texture; // must not be registered
    } cases[] = {
        {"wide", R"(<textures><texture2d name="wide" w="100000" h="100000"/></textures>)",
         "texture wide of 100000 x 100000 x 1 has no storage\n", nullptr},
        {"heavy",
         R"(<textures><texture2d name="heavy" w="16384" h="16384" internalFormat="GL_RGBA32F_ARB"/></textures>)",
         "texture heavy of 16384 x 16384 x 1 exceeds the bound of 1073741824 bytes per texture (4294967296 bytes)\n"
         "texture heavy of 16384 x 16384 x 1 has no storage\n",
         nullptr},
        // Sizes that once took the whole process down inside the driver.
        {"limit", R"(<textures><texture2d name="limit" w="2147483647" h="1"/></textures>)",
         "texture limit of 2147483647 x 1 x 1 exceeds GL_MAX_TEXTURE_SIZE ", nullptr},
        {"layered", R"(<textures><texturearray name="layered" w="8" h="8" l="2147483647"/></textures>)",
         "texture layered of 8 x 8 x 2147483647 exceeds GL_MAX_ARRAY_TEXTURE_LAYERS ", nullptr},
        {"layers", R"(<textures><texturearray name="layers" w="800" h="600" l="2048"/></textures>)",
         "texture layers of 800 x 600 x 2048 has no storage\n", nullptr},
        {"negative",
         R"(<textures><texture2d name="negative" w="-5" h="-7"/><texturearray name="n2" l="-3"/></textures>)",
         "texture n2 of 800 x 600 x -3 has no storage\ntexture negative of -5 x -7 x 1 has no storage\n", nullptr},
        {"images",
         R"(<textures><texture2d name="images"><img source="images/folder.png"/><img source="images/pipe.png"/>
           <img source="images/pipe.pfm"/><img source="images/empty.png"/><img source="images/huge.pfm"/>
           <img source="images/huge.png"/><img source="images"/></texture2d></textures>)",
         "images/huge.pfm: PFM header claims 100000 x 100000 pixels, more than the file can hold\n"
         "image too large: 100000 x 100000 (at most 16384 texels a side and 67108864 texels)\n",
         "images"},
        {"samples",
         R"(<gpuprograms><gpuprogram name="samples"><shader vertex="shaders/quad.vert" fragment="shaders/fill.frag"/>
           <input><samplepattern name="wrap" patternsize="65536" x="65536" y="65536" z="65536" w="65536"/>
           <samplepattern name="negative" patternsize="-1" x="-65536" y="65536" z="-65536" w="65536"/></input>
           </gpuprogram></gpuprograms>)",
         "too many samples to generate", nullptr},
        {"shaders", R"(<gpuprograms><gpuprogram name="shaders"><shader vertex="shaders" fragment="data/pipe.glsl"
           geometry="no-such.glsl"/></gpuprogram></gpuprograms>)",
         "shader files doesn't exist\nshader files doesn't exist\nshader files doesn't exist\n", nullptr},
    };
    ASSERT_EQ(::mkfifo((dir.path() + "/data/pipe.glsl").c_str(), 0644), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("data/") + c.name + ".xml";
        dir.write(path, "<Kavren>" + c.body + "</Kavren>");
        Kavren::Test::CapturedOutput output;
        const long before = Kavren::Test::peakVirtualKilobytes();
        EXPECT_EQ(load(path, &output), std::vector<bool>(3, true));
        EXPECT_LT(Kavren::Test::peakVirtualKilobytes() - before, memoryAllowanceKilobytes);
        // A substring is enough, since some messages go on with a limit that depends on the
        // driver.
        EXPECT_NE(output.out.find(c.out), std::string::npos) << output.out;
        if (c.texture) {
            EXPECT_EQ(TextureRegistry::instance().find(c.texture), nullptr);
        }
        expectEarlierFileKept();
        expectNextFileLoads();
        // GL's own refusals are left to the next error check; none other.
        for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
            EXPECT_TRUE(error == GL_INVALID_VALUE || error == GL_OUT_OF_MEMORY) << error;
    }
}
