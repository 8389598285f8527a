/*
 * Checks string and path work, without a GL context: how a display name becomes one file name
 * part, where a tag goes in a path, and when two paths mean the same file.
 */
#include "render/OutputNames.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Kavren;

TEST(OutputNames, ANameBecomesOneFileNamePart)
{
    const struct {
        const char* name;
        const char* part;
    } cases[] = {
        {"AO only: hemisphere SSAO", "ao-only-hemisphere-ssao"},
        {"Debug: normals", "debug-normals"},
        {"Debug/normals", "debug-normals"},
        {"../../etc/passwd", "etc-passwd"},
        {"..", "unnamed"},
        {"", "unnamed"},
        {"Crytek's \"SSAO\", v2", "crytek-s-ssao-v2"},
        {"caf\xc3\xa9", "caf"},
    };
    // Different names can give the same part: both "Debug: normals" and "Debug/normals" end as
    // "debug-normals".
    for (const auto& c : cases)
        EXPECT_EQ(fileNamePart(c.name), c.part) << c.name;
}

TEST(OutputNames, TagsGoIntoTheFileNameNeverTheFolder)
{
    // The folder has a dot of its own, so the extension counts only after the last slash.
    EXPECT_EQ(taggedPath("out.d/ao.pfm", "-hbao_00001"), "out.d/ao-hbao_00001.pfm");
    EXPECT_EQ(taggedPath("out.d/ao", "-hbao"), "out.d/ao-hbao");
    EXPECT_EQ(taggedPath("ao.tar.exr", "-x"), "ao.tar-x.exr");
    EXPECT_EQ(taggedPath("ao.png", ""), "ao.png");
}

TEST(OutputNames, TwoOutputsOnOneFileAreFound)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    // The link needs a real target to resolve to; out/new is not created here, so those paths must
    // compare equal without existing.
    Kavren::Test::writeFile("out/real.png", "");
    ASSERT_EQ(::symlink("real.png", "out/link.png"), 0);
    const struct {
        std::string first;
        std::string second;
        bool distinct;
    } cases[] = {
        {"out/a.png", "out/b.png", true},         {"out/a.png", "out/./a.png", false},
        {"out/a.png", "out/../out/a.png", false}, {"out/a.png", dir.path() + "/out/a.png", false},
        {"out/link.png", "out/real.png", false},  {"out/new/a.png", "out/new/./a.png", false},
    };
    for (const auto& c : cases) {
        OutputFiles files;
        files.add(c.first, "first");
        files.add(c.second, "second");
        std::string error;
        EXPECT_EQ(files.distinct(error), c.distinct) << c.first << " " << c.second;
        if (!c.distinct) {
            // The message repeats the second path as it was added, not its resolved form.
            EXPECT_EQ(error, "first and second would both write " + c.second);
        }
    }
}
