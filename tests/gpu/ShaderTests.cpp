/*
 * Tests shader source handling in two layers. The text tests pass strings and small files to
 * expandIncludes, readTextFile and translateInfoLog and compare exact output, together with
 * includeLineMap, a shared map that each expansion replaces and log translation reads. The
 * remaining tests need a current OpenGL context: they write stage files into a working directory,
 * build Shader objects from them and inspect the GL objects, the captured output or a drawn pixel.
 * Because the map is shared, a test must look at it before the next expansion or build.
 */
#include <GL/glew.h>

#include "gpu/Shader.h"
#include "platform/Files.h"

#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <array>
#include <sstream>

using Kavren::includeLineMap;
using Kavren::SourceLine;
using Kavren::Test::captureOutput;

namespace {

// Flattens includeLineMap into "file:line" strings, so one comparison covers its length, order and
// content, and a failure prints readable entries. Element i describes line i + 1 of the expanded
// text.
std::vector<std::string> mapText()
{
    std::vector<std::string> lines;
    for (const SourceLine& entry : includeLineMap)
        lines.push_back(entry.file + ":" + std::to_string(entry.line));
    return lines;
}

using Lines = std::vector<std::string>;

// The driver's "0:LINE(COLUMN): error: ..." line of a log that mentions
// word: the whole line with its newline, LINE, COLUMN, and the rest from
// ": error:". False when there is none.
struct DriverError {
    std::string line;
    std::string number;
    std::string column;
    std::string rest;
};

// Stops at the first line that fits and leaves found untouched when none does, so callers must
// check the result before reading it.
bool findDriverError(const std::string& log, const std::string& word, DriverError& found)
{
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    std::istringstream lines(log);
    std::string text;
    while (std::getline(lines, text)) {
        if (text.compare(0, 2, "0:") != 0 || text.find(word) == std::string::npos)
            continue;
        // When there is no opening parenthesis, open is npos and the second search also gives
        // npos. Both are checked before any arithmetic uses them.
        const std::size_t open = text.find('(');
        const std::size_t close = text.find(')', open);
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // For "0:6(13): error: x", open is 3 and close is 6, so number is "6" and column is "13".
        // The "0:" prefix was checked above, so open is at least 2 and the subtraction cannot
        // wrap.
        const std::string number = text.substr(2, open - 2);
        const std::string column = text.substr(open + 1, close - open - 1);
        if (!digits(number) || !digits(column) || text.compare(close + 1, 9, ": error: ") != 0)
            continue;
        // getline dropped the line break. It is put back so that a search for line in the log
        // matches up to the end of that line, not just the start of a longer one.
        found = {text + "\n", number, column, text.substr(close + 1)};
        return true;
    }
    return false;
}

} // namespace

TEST(ExpandIncludesTest, LineBreaksAtTheEndOfTheSource)
{
    std::string out;
    captureOutput([&] { out = Kavren::expandIncludes("s.vert", "a\nb", "./"); });
    // One break is appended whether or not the source already ends in one. "a\nb" therefore gives
    // two lines, while "a\nb\n" below gives a third, empty line with its own map entry.
    EXPECT_EQ(out, "a\nb\n");
    EXPECT_EQ(mapText(), (Lines{"s.vert:1", "s.vert:2"}));

    out = Kavren::expandIncludes("s.vert", "a\nb\n", "./");
    EXPECT_EQ(out, "a\nb\n\n");
    EXPECT_EQ(mapText(), (Lines{"s.vert:1", "s.vert:2", "s.vert:3"}));
}

TEST(ExpandIncludesTest, SourceWithoutLineBreakIsCopiedWholeAndNotExpanded)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // The named file exists, so the directive staying in the output cannot be put down to a failed
    // lookup.
    dir.write("x.glsl", "X");
    const auto output = captureOutput(
        [] { EXPECT_EQ(Kavren::expandIncludes("s.vert", "#include \"x.glsl\"", "./"), "#include \"x.glsl\"\n"); });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(mapText(), (Lines{"s.vert:1"}));
}

TEST(ExpandIncludesTest, ResolvesNamesAgainstTheFilesOwnDirectory)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("data/shaders/lib/noise.glsl", "noise\n");
    dir.write("data/common.glsl", "common\n");
    dir.write("top.glsl", "top\n");
    dir.write("local.glsl", "local\n");

    const std::string source = "#include \"lib/noise.glsl\"\n#include \"../common.glsl\"\n";
    // Each included file ends in a line break, so its directive line's own
    // break leaves an empty line after it.
    EXPECT_EQ(Kavren::expandIncludes("data/shaders/a.frag", source, "data/shaders/"), "noise\n\ncommon\n\n\n");
    // The map stores the resolved path: "../common.glsl" seen from data/shaders/ becomes
    // data/common.glsl. The last entry, a.frag:3, is the empty line after the source's second and
    // final break.
    EXPECT_EQ(mapText(), (Lines{"data/shaders/lib/noise.glsl:1", "data/shaders/lib/noise.glsl:2", "data/common.glsl:1",
                                "data/common.glsl:2", "data/shaders/a.frag:3"}));
}

TEST(ExpandIncludesTest, ClimbingPathsAndFilesWithoutDirectory)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("top.glsl", "top\n");
    dir.write("local.glsl", "local\n");
    dir.write("data/common.glsl", "common\n");

    // The first ".." uses up shaders/ and the second has nothing left to remove, so the name ends
    // at ./top.glsl in the working directory.
    EXPECT_EQ(Kavren::expandIncludes("shaders/a.frag", "#include \"../../top.glsl\"\n", "shaders/"), "top\n\n\n");
    EXPECT_EQ(includeLineMap[0].file, "./top.glsl");
    // A bare file name has no directory part. The expected ./local.glsl shows that its includes
    // are then looked up in the working directory.
    EXPECT_EQ(Kavren::expandIncludes("a.frag", "#include \"local.glsl\"\n", Kavren::Platform::directoryOf("a.frag")),
              "local\n\n\n");
    EXPECT_EQ(includeLineMap[0].file, "./local.glsl");
    EXPECT_EQ(Kavren::expandIncludes("data/shaders/a.frag", "#include \"../common.glsl\"\n", "data/shaders/"),
              "common\n\n\n");
    EXPECT_EQ(includeLineMap[0].file, "data/common.glsl");
}

TEST(ExpandIncludesTest, TextAroundDirectivesAndDirectivesInComments)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("two.glsl", "one\ntwo");
    dir.write("c.glsl", "C\n");

    // two.glsl has no final break, so " after" joins its last line. The directive behind // is
    // expanded like any other, so only the first line of an included text stays inside such a
    // comment.
    const std::string source = "first\nbefore #include \"two.glsl\" after\n// #include \"c.glsl\"\nlast\n";
    EXPECT_EQ(Kavren::expandIncludes("s.frag", source, "./"), "first\nbefore one\ntwo after\n// C\n\nlast\n\n");
    // An included text with n line breaks stands for n + 1 lines; its last
    // line carries the rest of the directive line.
    EXPECT_EQ(mapText(),
              (Lines{"s.frag:1", "./two.glsl:1", "./two.glsl:2", "./c.glsl:1", "./c.glsl:2", "s.frag:4", "s.frag:5"}));
}

TEST(ExpandIncludesTest, IncludedDirectivesAreNotExpanded)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("outer.glsl", "#include \"inner.glsl\"\n");
    dir.write("inner.glsl", "inner\n");
    // Expansion goes one level deep: the text of outer.glsl is copied as it is, and its own
    // directive reaches the output although inner.glsl exists.
    EXPECT_EQ(Kavren::expandIncludes("s.frag", "#include \"outer.glsl\"\n", "./"), "#include \"inner.glsl\"\n\n\n");
}

TEST(ExpandIncludesTest, TwoDirectivesOnOneLineKeepOneEntryPerLine)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("a.glsl", "a1\n");
    dir.write("b.glsl", "b1\nb2\n");
    // Taken alone, a.glsl stands for two lines and b.glsl for three. They share the line where
    // they meet, so the pair yields four entries, the last of which carries the "!".
    const std::string out = Kavren::expandIncludes("s.frag", "#include \"a.glsl\"#include \"b.glsl\"!\nz\n", "./");
    EXPECT_EQ(out, "a1\nb1\nb2\n!\nz\n\n");
    // The output line joining a's end with b's first line is b's line 1.
    EXPECT_EQ(mapText(), (Lines{"./a.glsl:1", "./b.glsl:1", "./b.glsl:2", "./b.glsl:3", "s.frag:2", "s.frag:3"}));
}

TEST(ExpandIncludesTest, MissingIncludedFileReportsAndContributesNothing)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    std::string out;
    const auto output =
        captureOutput([&] { out = Kavren::expandIncludes("s.frag", "x #include \"nope.glsl\" y\n", "./"); });
    EXPECT_EQ(output.out, "shader files doesn't exist\n");
    // The absent file counts as empty text. With no breaks it still stands for one line, so the
    // map gives "x  y" to ./nope.glsl:1 rather than to s.frag:1. Both spaces around the directive
    // remain.
    EXPECT_EQ(out, "x  y\n\n");
    EXPECT_EQ(mapText(), (Lines{"./nope.glsl:1", "s.frag:2"}));
}

TEST(ExpandIncludesTest, DirectiveWithoutClosingQuoteStaysAsWrittenOnItsLine)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("a.glsl", "A\n");
    std::string out;
    const auto output = captureOutput([&] {
        out = Kavren::expandIncludes("s.frag", "#include \"a.glsl\" #include \"a.glsl\nnext \"quote\"\n", "./");
    });
    // The first directive is expanded; the unterminated one is kept and the
    // scan does not take the next line's quote as its end.
    EXPECT_EQ(out, "A\n #include \"a.glsl\nnext \"quote\"\n\n");
    // No message means that the unterminated name was never looked up as a file.
    EXPECT_EQ(output.out, "");
    // The kept directive text belongs to a.glsl:2, because it follows the break that ends the
    // included "A".
    EXPECT_EQ(mapText(), (Lines{"./a.glsl:1", "./a.glsl:2", "s.frag:2", "s.frag:3"}));
}

TEST(TranslateInfoLogTest, ParenthesisedReferencesNameFileAndLine)
{
    includeLineMap = {{"main.frag", 1},
                      {"shaders/common.glsl", 1},
                      {"shaders/common.glsl", 2},
                      {"shaders/common.glsl", 3},
                      {"main.frag", 3}};
    EXPECT_EQ(Kavren::translateInfoLog("0(4) : error C0000: syntax error\n0(5) : warning: x (unused)\n"),
              "0<shaders/common.glsl>(3) : error C0000: syntax error\n0<main.frag>(3) : warning: x (unused)\n");
    // Beyond the map, zero and non-numbers stay as they are.
    EXPECT_EQ(Kavren::translateInfoLog("0(6) : a (0) b (x) c (-1) d ("), "0(6) : a (0) b (x) c (-1) d (");
}

TEST(TranslateInfoLogTest, MesaLocationsNameFileAndLineAndKeepTheColumn)
{
    includeLineMap = {{"main.frag", 1}, {"lib/util.glsl", 7}, {"main.frag", 2}};
    EXPECT_EQ(
        Kavren::translateInfoLog("0:2(5): error: `x' undeclared (1)\n0:9(1): error: beyond\n0:3(12): warning: w\n"),
        "0:<lib/util.glsl>:7(5): error: `x' undeclared (1)\n0:9(1): error: beyond\n"
        "0:<main.frag>:2(12): warning: w\n");
}

TEST(ShaderFilesTest, SizesAndMissingFiles)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    dir.write("five.txt", "12345");
    dir.write("folder/x.txt", "x");
    // The size includes the terminating zero: five characters give 6.
    EXPECT_EQ(Kavren::textFileSize("five.txt"), 6u);
    unsigned size = 0;
    auto text = Kavren::readTextFile("five.txt", size);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(text.get(), "12345");

    // Writing folder/x.txt above made "folder" a directory, and reading it must behave like
    // reading an absent file. In both cases the size is 0, yet the returned buffer still holds a
    // terminated empty string.
    for (const char* path : {"absent.txt", "folder"}) {
        const auto output = captureOutput([&] { text = Kavren::readTextFile(path, size); });
        EXPECT_EQ(output.out, "shader files doesn't exist\n") << path;
        EXPECT_EQ(size, 0u);
        EXPECT_STREQ(text.get(), "");
    }
}

TEST(CheckGLErrorTest, PrintsEveryPendingErrorWithTheCallersPlace)
{
    // Clears errors left by earlier code, which would otherwise be reported as this test's own.
    while (glGetError() != GL_NO_ERROR) {
    }
    // This call and the glTexParameteri below each raise GL_INVALID_ENUM. GL keeps an error flag
    // until it is read and does not record a repeat meanwhile, so two bad calls give one printed
    // line.
    glEnable(0xFFFF);
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, -5);
    bool reported = false;
    const auto output = captureOutput([&] { reported = Kavren::checkGLError("caller.cpp", 42); });
    EXPECT_TRUE(reported);
    EXPECT_EQ(output.out, "glError in file caller.cpp @ line 42: invalid enumerant\n");
    // Reading the errors also clears them, so a second check finds nothing.
    EXPECT_FALSE(Kavren::checkGLError("caller.cpp", 43));
}

namespace {

// Renders through the program into a small framebuffer and reads the centre.
class ShaderBuildTest : public ::testing::Test {
protected:
    // Leaves the framebuffer bound for the whole test, so draws and reads go to the 8 by 8 texture
    // and not to a window. The texture gets storage for level 0 only, which is enough for an
    // attachment.
    void SetUp() override
    {
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    }
    void TearDown() override
    {
        // The framebuffer is unbound and deleted before its texture, so no attachment still refers
        // to the image when it goes.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &colour);
    }

    // Returns the RGBA bytes of pixel (4, 4). The program must be linked and its uniforms set
    // beforehand, as only use and unUse are called here.
    std::array<int, 4> drawCentre(Kavren::Shader& shader)
    {
        glViewport(0, 0, 8, 8);
        // Depth testing and face culling may be left on by other code and could discard the
        // triangle, so both are switched off.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        // The clear has zero alpha, so a draw that produces nothing reads back as 0, 0, 0, 0 and
        // cannot pass for an opaque result.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        shader.use();
        glDrawArrays(GL_TRIANGLES, 0, 3);
        shader.unUse();
        unsigned char pixel[4] = {};
        glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        return {pixel[0], pixel[1], pixel[2], pixel[3]};
    }

    static bool linked(const Kavren::Shader& shader)
    {
        // Starts at 0, so a program name that GL rejects, which leaves status unwritten, also
        // counts as not linked.
        GLint status = 0;
        glGetProgramiv(shader.program(), GL_LINK_STATUS, &status);
        return status == GL_TRUE;
    }

    // The three stages of the quad below, with their includes.
    void writeQuadSources();

    GLuint colour = 0;
    GLuint framebuffer = 0;
    Kavren::Test::ScopedWorkingDirectory dir;
};

// A screen-covering triangle made from gl_VertexID, so no attributes are needed.
const char* const vertexSource = "#version 150\n"
                                 "#include \"../common/positions.glsl\"\n"
                                 "void main() { gl_Position = vec4(corner(gl_VertexID), 0.0, 1.0); }\n";
// Corners 0, 1 and 2 become (-1, -1), (3, -1) and (-1, 3). The long edge passes through (1, 1), so
// the triangle covers the whole clip square.
const char* const positionsSource = "vec2 corner(int i)\n"
                                    "{\n"
                                    "    return vec2(i == 1 ? 3.0 : -1.0, i == 2 ? 3.0 : -1.0);\n"
                                    "}\n";
// Passes the triangle through and is the only stage that writes colour, a plain green. The
// fragment stage reads that name, so the drawn result depends on this stage being linked in.
const char* const geometrySource = "#version 150\n"
                                   "layout(triangles) in;\n"
                                   "layout(triangle_strip, max_vertices = 3) out;\n"
                                   "out vec4 colour;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    for (int i = 0; i < 3; ++i) {\n"
                                   "        gl_Position = gl_in[i].gl_Position;\n"
                                   "        colour = vec4(0.0, 1.0, 0.0, 1.0);\n"
                                   "        EmitVertex();\n"
                                   "    }\n"
                                   "    EndPrimitive();\n"
                                   "}\n";
const char* const fragmentSource = "#version 150\n"
                                   "in vec4 colour;\n"
                                   "out vec4 fragColour;\n"
                                   "#include \"lib/tint.glsl\"\n"
                                   "void main() { fragColour = tint(colour); }\n";
// Replaces the blue component with a uniform, which ties the final pixel to both the include and a
// value set from the test.
const char* const tintSource = "uniform float blue;\n"
                               "vec4 tint(vec4 c) { return vec4(c.r, c.g, blue, c.a); }\n";

// The layout makes the vertex stage climb to a sibling directory and the fragment stage descend
// into lib, so both kinds of relative include are used in a real build.
void ShaderBuildTest::writeQuadSources()
{
    dir.write("shaders/common/positions.glsl", positionsSource);
    dir.write("shaders/stages/quad.vert", vertexSource);
    dir.write("shaders/stages/quad.geom", geometrySource);
    dir.write("shaders/stages/quad.frag", fragmentSource);
    dir.write("shaders/stages/lib/tint.glsl", tintSource);
}

} // namespace

TEST_F(ShaderBuildTest, VertexGeometryAndFragmentStagesWithIncludesCompileLinkAndDraw)
{
    writeQuadSources();

    Kavren::Shader shader("quad");
    const auto output = captureOutput([&] {
        shader.loadShaders("shaders/stages/quad.vert", "shaders/stages/quad.frag", "shaders/stages/quad.geom");
    });
    // Nothing to report: no GL error, no failing compile.
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err.find("error"), std::string::npos) << output.err;
    ASSERT_TRUE(linked(shader));
    EXPECT_NE(shader.vertexShader(), 0u);
    EXPECT_NE(shader.geometryShader(), 0u);
    EXPECT_NE(shader.fragmentShader(), 0u);
    // This is the size of the file as read, before expansion, plus one for the terminating zero.
    EXPECT_EQ(shader.vertexSourceSize(), std::string(vertexSource).size() + 1);
    GLint attached = 0;
    glGetProgramiv(shader.program(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 3);
    // The last stage expanded was the fragment shader; its include sits on
    // lines 4 and 5 of the expanded text.
    ASSERT_EQ(includeLineMap.size(), 8u);
    EXPECT_EQ(includeLineMap[4].file, "shaders/stages/lib/tint.glsl");
    EXPECT_EQ(includeLineMap[4].line, 2);

    const int blue = shader.getUniformLocation(shader.program(), "blue");
    ASSERT_NE(blue, -1);
    // glUniform1f acts on the program in use. The value is stored in the program, so it is still
    // there when drawCentre selects the program again.
    shader.use();
    glUniform1f(blue, 1.0f);
    shader.unUse();
    // Green (0, 1, 0, 1) from the geometry stage with blue set to 1 gives 0, 255, 255, 255, which
    // requires all three stages and the include to have worked.
    EXPECT_EQ(drawCentre(shader), (std::array<int, 4>{0, 255, 255, 255}));
    EXPECT_EQ(shader.getUniformLocation(shader.program(), "notThere"), -1);
    EXPECT_EQ(shader.getAttributeLocation(shader.program(), "notThere"), -1);
}

TEST_F(ShaderBuildTest, CompileErrorIsReportedTwiceWithTheIncludedFileAndLine)
{
    dir.write("shaders/lib/broken.glsl", "float ok = 1.0;\n"
                                         "float alsoOk = 2.0;\n"
                                         "float bad = undeclaredThing;\n");
    dir.write("shaders/main/broken.frag", "#version 150\n"
                                          "out vec4 c;\n"
                                          "#include \"../lib/broken.glsl\"\n"
                                          "void main() { c = vec4(bad); }\n");
    Kavren::Shader shader("brokenProgram");
    const auto output = captureOutput([&] { shader.loadShaders("", "shaders/main/broken.frag", ""); });

    // The driver's own log comes first, then the same log translated.
    const std::string header = "brokenProgram: Shader InfoLog:\n";
    // Must stop the test on failure, because the substr below throws if the output is shorter than
    // the header.
    ASSERT_EQ(output.err.compare(0, header.size(), header), 0) << output.err;
    const std::string body = output.err.substr(header.size());
    DriverError raw;
    ASSERT_TRUE(findDriverError(body, "undeclaredThing", raw)) << body;
    // The driver counts lines of the compiled text, the stage line first:
    // line 6 is the include's line 3.
    EXPECT_EQ(raw.number, "6");
    // Column and wording are taken from the driver's own line, since they are its choice; only the
    // location is expected to change.
    const std::string translated = "0:<shaders/lib/broken.glsl>:3(" + raw.column + ")" + raw.rest + "\n";
    const std::size_t rawAt = body.find(raw.line);
    const std::size_t translatedAt = body.find(translated);
    ASSERT_NE(translatedAt, std::string::npos) << body;
    EXPECT_LT(rawAt, translatedAt);
    EXPECT_EQ(body.find(raw.line, rawAt + 1), std::string::npos) << "the raw line appears once";
    EXPECT_FALSE(linked(shader));
}

TEST_F(ShaderBuildTest, MissingStageLeavesTheOtherStages)
{
    dir.write("ok.frag", "#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.0, 0.0, 1.0); }\n");
    Kavren::Shader shader("partial");
    const auto output = captureOutput([&] { shader.loadShaders("missing.vert", "ok.frag", ""); });
    // One message for two absent stages: an empty path means that the stage is not wanted and is
    // passed over silently, while a named file that cannot be read is reported.
    EXPECT_EQ(output.out, "shader files doesn't exist\n");
    EXPECT_EQ(shader.vertexSourceSize(), 0u);
    EXPECT_EQ(shader.vertexShader(), 0u);
    EXPECT_EQ(shader.geometrySourceSize(), 0u);
    GLint attached = 0;
    glGetProgramiv(shader.program(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 1);
}

TEST_F(ShaderBuildTest, ReleaseAndRebuildDeleteTheEarlierObjects)
{
    dir.write("ok.frag", "#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    Kavren::Shader shader("rebuilt");
    captureOutput([&] { shader.loadShaders("", "ok.frag", ""); });
    const GLuint firstProgram = shader.program();
    const GLuint firstFragment = shader.fragmentShader();
    captureOutput([&] { shader.loadShaders("", "ok.frag", ""); });
    // GL may hand a deleted name out again. The old name may therefore still be valid, but only if
    // it now belongs to the new program; the shader check below follows the same rule.
    EXPECT_FALSE(glIsProgram(firstProgram) && firstProgram != shader.program());
    EXPECT_FALSE(glIsShader(firstFragment) && firstFragment != shader.fragmentShader());
    shader.release();
    EXPECT_EQ(shader.program(), 0u);
    EXPECT_EQ(shader.fragmentShader(), 0u);
}

TEST_F(ShaderBuildTest, UniformBlocksAndTheProgramLog)
{
    dir.write("block.frag", "#version 150\n"
                            "layout(std140) uniform Light { vec4 colour; vec4 direction; };\n"
                            "out vec4 c;\n"
                            "void main() { c = colour + direction; }\n");
    Kavren::Shader shader("blocks");
    captureOutput([&] { shader.loadShaders("", "block.frag", ""); });
    ASSERT_TRUE(linked(shader));
    const unsigned index = shader.getUniformBlockIndex("Light");
    ASSERT_NE(index, GL_INVALID_INDEX);
    // Under std140 each vec4 takes 16 bytes, so the two members make 32.
    EXPECT_EQ(shader.getUniformBlockSize(index), 32);
    // A block's binding starts at 0, so reading back 3 shows that the call took effect.
    shader.bindUniformBlock(index, 3);
    GLint binding = -1;
    glGetActiveUniformBlockiv(shader.program(), index, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 3);
    EXPECT_EQ(shader.getUniformBlockIndex("Absent"), GL_INVALID_INDEX);

    // A link failure is left to the program log report.
    dir.write("plain.vert", "#version 150\nvoid helper() {}\n");
    dir.write("needs.frag", "#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    Kavren::Shader broken("unlinked");
    // plain.vert defines helper but no main. It compiles as a shader object, and the absent entry
    // point only matters at link time, which is why the program log is expected to mention main.
    const auto build = captureOutput([&] { broken.loadShaders("plain.vert", "needs.frag", ""); });
    EXPECT_EQ(build.out, "");
    EXPECT_FALSE(linked(broken));
    const auto report = captureOutput([&] { broken.printProgramInfoLog(); });
    const std::string header = "unlinked:Program InfoLog:\n";
    ASSERT_EQ(report.err.compare(0, header.size(), header), 0) << report.err;
    EXPECT_NE(report.err.find("main"), std::string::npos) << report.err;
    EXPECT_EQ(report.err.substr(report.err.size() - 2), "\n\n");
    // The static form gets only a GL program name, so its header carries no shader name.
    const auto unnamed = captureOutput([&] { Kavren::Shader::printProgramInfoLog(broken.program()); });
    EXPECT_EQ(unnamed.err.compare(0, 9, "InfoLog:\n"), 0) << unnamed.err;
}

namespace {

// Reads back the text GL holds for a shader. The reported length includes the terminating zero:
// for "abc" it is 4, and the final resize leaves 3 characters. A length of 0 still gets a one-byte
// buffer, so that &text[0] is valid storage, and ends as an empty string.
std::string compiledSource(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderSource(shader, length, nullptr, &text[0]);
    text.resize(static_cast<std::size_t>(std::max(length - 1, 0)));
    return text;
}

bool compiled(GLuint shader)
{
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

} // namespace

TEST_F(ShaderBuildTest, EveryStageIsCompiledWithALineNamingItsStageFirst)
{
    writeQuadSources();
    Kavren::Shader shader("quad");
    captureOutput([&] {
        shader.loadShaders("shaders/stages/quad.vert", "shaders/stages/quad.frag", "shaders/stages/quad.geom");
    });
    ASSERT_TRUE(linked(shader));
    const struct {
        GLuint shader;
        // GLSL allows only comments and white space before #version, so a line placed first has to
        // be a comment.
        const char* line;
        std::string expanded;
    } stages[] = {
        {shader.vertexShader(), "// kavren: vertex stage\n",
         Kavren::expandIncludes("shaders/stages/quad.vert", vertexSource, "shaders/stages/")},
        {shader.geometryShader(), "// kavren: geometry stage\n",
         Kavren::expandIncludes("shaders/stages/quad.geom", geometrySource, "shaders/stages/")},
        {shader.fragmentShader(), "// kavren: fragment stage\n",
         Kavren::expandIncludes("shaders/stages/quad.frag", fragmentSource, "shaders/stages/")},
    };
    // Demands the exact bytes: the stage line, then the expanded text, with nothing else added.
    for (const auto& stage : stages)
        EXPECT_EQ(compiledSource(stage.shader), stage.line + stage.expanded);
}

// Mesa's shader cache took a geometry stage byte-identical to a fragment
// stage compiled before for the same shader: the compile read as a success
// and the link used freed memory. Each stage's own first line keeps them
// apart, and the copy fails to compile as the geometry shader it is not.
TEST_F(ShaderBuildTest, ACopyOfAFragmentShaderGivenAsTheGeometryStageIsAnOrdinaryCompileError)
{
    const std::string shaders = KAVREN_SOURCE_DIR "/data/shaders/";
    dir.write("shaders/screenquad.vert", Kavren::Test::readFile(shaders + "screenquad.vert"));
    dir.write("shaders/debug_normals.frag", Kavren::Test::readFile(shaders + "debug_normals.frag"));
    dir.write("shaders/lib/gbuffer.glsl", Kavren::Test::readFile(shaders + "lib/gbuffer.glsl"));
    // The same file under a .geom name gives both stages identical text, apart from the stage
    // line.
    dir.write("shaders/copy.geom", Kavren::Test::readFile(shaders + "debug_normals.frag"));

    // This build comes first so that the fragment text has already been compiled when the copy is
    // handed in as a geometry stage.
    Kavren::Shader normals("debugNormals");
    captureOutput([&] { normals.loadShaders("shaders/screenquad.vert", "shaders/debug_normals.frag", ""); });
    ASSERT_TRUE(linked(normals));

    Kavren::Shader copied("copied");
    const auto output = captureOutput(
        [&] { copied.loadShaders("shaders/screenquad.vert", "shaders/debug_normals.frag", "shaders/copy.geom"); });
    ASSERT_NE(copied.geometryShader(), 0u);
    EXPECT_FALSE(compiled(copied.geometryShader()));
    // The fragment stage of the same build still compiles, so the link failure comes from the
    // geometry stage.
    EXPECT_TRUE(compiled(copied.fragmentShader()));
    EXPECT_FALSE(linked(copied));
    EXPECT_NE(output.err.find("copied: Shader InfoLog:"), std::string::npos) << output.err;
    // The fragment stage is expanded after the geometry stage and replaces the map, so the
    // geometry log must be translated before that for copy.geom to be named here.
    EXPECT_NE(output.err.find("<shaders/copy.geom>"), std::string::npos) << output.err;
}
