/*
 * Exercises the saving of tuned program values on real files in temporary folders, comparing bytes
 * rather than parsed content. One set of values goes through writeValues for a single file,
 * saveValues for a data folder and saveFolderAs for a copy of that folder. The successful cases
 * show that only the intended text changes. The refused and failed ones run with output captured,
 * and check that the error text names the reason and that the disk holds what it held before. The
 * small-disk tests need the right to mount a tmpfs and skip themselves without it.
 */
#include "render/DescriptionWriter.h"

#include "support/OutputCapture.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using namespace Kavren;
using Kavren::Test::captureOutput;
using Kavren::Test::pathsUnder;
using Kavren::Test::readFile;
using Kavren::Test::writeFile;

namespace {

// Splits at '\n' only, so a '\r' stays at the end of its line and a changed line end shows up as a
// changed line. A last line gives the same result with or without its newline: "a\nb\n" and "a\nb"
// both become {a, b}.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Five settings, of which the bundled file is expected to differ in three. The bias and the
// positionMap binding match what it already says, so they also show that equal values cause no
// edit.
ValuesByProgram tunedSphereSsao()
{
    ValuesByProgram values;
    values["ssaoSphere"].floats = {{"radius", 0.37f}, {"bias", 0.004f}, {"intensity", 1.73f}};
    values["ssaoSphere"].patterns["sphereSamples"] = PatternValues{4, {8, 1, 1, 1}};
    values["ssaoSphere"].inputs = {{"positionMap", "gbufferPosition"}};
    return values;
}

} // namespace

TEST(DescriptionWriterTest, SavingTheBundledProgramsChangesExactlyTheTunedValues)
{
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/programs.xml";
    const std::string original = readFile(KAVREN_SOURCE_DIR "/data/programs.xml");
    writeFile(file, original);
    // Source and target are the same path, so this is the in-place save: the file is read whole
    // before its replacement is written.
    ASSERT_TRUE(writeValues(file, file, tunedSphereSsao()));

    // The diff: the same lines but three, and in those only the values.
    const std::vector<std::string> before = linesOf(original);
    const std::vector<std::string> after = linesOf(readFile(file));
    // An ASSERT, because the loop below indexes both vectors by the size of the first.
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::pair<std::string, std::string>> changed;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            changed.emplace_back(before[i], after[i]);
    // The pairs stand in file order, as the loop collects them. The new floats must come out in
    // short form: 0.37f is not exactly 0.37, and printing all its digits would fail here.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {R"(        <float name="radius" value="0.12"/>)", R"(        <float name="radius" value="0.37"/>)"},
        {R"(        <float name="intensity" value="1.0"/>)", R"(        <float name="intensity" value="1.73"/>)"},
        {R"(        <samplepattern name="sphereSamples" patternsize="4" x="16" y="1" z="1" w="1"/>)",
         R"(        <samplepattern name="sphereSamples" patternsize="4" x="8" y="1" z="1" w="1"/>)"},
    };
    EXPECT_EQ(changed, expected);
    // 0.12 -> 0.37, 1.0 -> 1.73 and 16 -> 8: one byte more, one less.
    EXPECT_EQ(readFile(file).size(), original.size());

    // Saved again with the same values: nothing to change, nothing written.
    struct stat first;
    // The inode is taken before the second save. Content alone could not tell an untouched file
    // from one replaced by an identical copy, but a replacement moved into place has another
    // inode.
    ASSERT_EQ(::stat(file.c_str(), &first), 0);
    const std::string once = readFile(file);
    ASSERT_TRUE(writeValues(file, file, tunedSphereSsao()));
    EXPECT_EQ(readFile(file), once);
    struct stat second;
    ASSERT_EQ(::stat(file.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino) << "an unchanged file was replaced";
}

TEST(DescriptionWriterTest, EditsKeepTheFilesOwnLayoutQuotesAndLineEnds)
{
    // One edit: the file's text, the values to save and the exact bytes wanted afterwards. The
    // name only labels failures.
    struct Case {
        const char* name;
        std::string text;
        ValuesByProgram values;
        std::string expected;
    };
    // depthMap already reads from depth in that case's text, so its line must stay; extraMap is
    // new and goes in last, with the tabs and \r\n of its neighbours. The float k inside the XML
    // comment must not be taken for the real one, which changes from 1.0 to 2.5 within its single
    // quotes.
    ValuesByProgram floatAndBinding;
    floatAndBinding["p"].floats = {{"k", 2.5f}};
    floatAndBinding["p"].inputs = {{"depthMap", "depth"}, {"extraMap", "albedo"}};
    // Inputs are keyed by binding name. The element has only name="colour", which serves as both
    // texture and binding, so giving it another texture must also write bindingname="colour" or
    // the binding would lose its name.
    ValuesByProgram renamed;
    renamed["p"].inputs = {{"colour", "a&b"}};
    // The bool goes from "0" to "1", keeping the file's number form. The int is 7 and the file
    // says "7.0": the same number, so the text stays.
    ValuesByProgram boolAndInt;
    boolAndInt["p"].bools = {{"on", true}};
    boolAndInt["p"].ints = {{"n", 7}};
    const std::vector<Case> cases = {
        {"tabs, comments, blank lines, single quotes, an attribute on its own line",
         "<Kavren>\r\n<gpuprograms>\r\n\t<gpuprogram name='p'> <!-- k: <float name=\"k\"/> -->\r\n\r\n"
         "\t\t<input>\r\n\t\t\t<texture2d name=\"depth\" bindingname=\"depthMap\"/>\r\n"
         "\t\t\t<float name='k'\r\n\t\t\t       value='1.0' "
         "/>\r\n\t\t</input>\r\n\t</gpuprogram>\r\n</gpuprograms>\r\n</Kavren>",
         floatAndBinding,
         "<Kavren>\r\n<gpuprograms>\r\n\t<gpuprogram name='p'> <!-- k: <float name=\"k\"/> -->\r\n\r\n"
         "\t\t<input>\r\n\t\t\t<texture2d name=\"depth\" bindingname=\"depthMap\"/>\r\n"
         "\t\t\t<float name='k'\r\n\t\t\t       value='2.5' />\r\n"
         "\t\t\t<texture2d name=\"albedo\" "
         "bindingname=\"extraMap\"/>\r\n\t\t</input>\r\n\t</gpuprogram>\r\n</gpuprograms>\r\n</Kavren>"},
        {"a binding named by its texture gets its name; the new texture is escaped",
         "<Kavren><gpuprograms><gpuprogram name=\"p\"><input><texture2d "
         "name=\"colour\"/></input></gpuprogram></gpuprograms></Kavren>\n",
         renamed,
         "<Kavren><gpuprograms><gpuprogram name=\"p\"><input><texture2d name=\"a&amp;b\" "
         "bindingname=\"colour\"/></input></gpuprogram></gpuprograms></Kavren>\n"},
        {"no input section: one is added; an empty one opens",
         "<Kavren>\n  <gpuprograms>\n    <gpuprogram name=\"p\">\n      <shader vertex=\"v\"/>\n    </gpuprogram>\n"
         "    <gpuprogram name=\"q\">\n      <input/>\n    </gpuprogram>\n  </gpuprograms>\n</Kavren>\n",
         [] {
             // Program p has no input section and gets one on a single line before its end tag.
             // Program q has a self-closing one, which must be opened into a start and an end tag
             // with one indented line for each texture.
             ValuesByProgram v;
             v["p"].inputs = {{"m", "t"}};
             v["q"].inputs = {{"m", "t"}, {"n", "u"}};
             return v;
         }(),
         "<Kavren>\n  <gpuprograms>\n    <gpuprogram name=\"p\">\n      <shader vertex=\"v\"/>\n"
         "      <input><texture2d name=\"t\" bindingname=\"m\"/></input>\n    </gpuprogram>\n"
         "    <gpuprogram name=\"q\">\n      <input>\n        <texture2d name=\"t\" bindingname=\"m\"/>\n"
         "        <texture2d name=\"u\" bindingname=\"n\"/>\n      </input>\n"
         "    </gpuprogram>\n  </gpuprograms>\n</Kavren>\n"},
        {"a truth and a count; values that read the same stay as written",
         "<Kavren><gpuprograms><gpuprogram name=\"p\"><input>\n<bool name=\"on\" value=\"0\"/><int name=\"n\" "
         "value=\"7.0\"/>"
         "<float name=\"k\" value=\"+1e0\"/>\n</input></gpuprogram></gpuprograms></Kavren>",
         [&] {
             // A copy, so the shared values stay as they are. "+1e0" reads as 1, equal to the 1.0f
             // asked for, and so keeps its unusual spelling.
             ValuesByProgram v = boolAndInt;
             v["p"].floats = {{"k", 1.0f}};
             return v;
         }(),
         "<Kavren><gpuprograms><gpuprogram name=\"p\"><input>\n<bool name=\"on\" value=\"1\"/><int name=\"n\" "
         "value=\"7.0\"/>"
         "<float name=\"k\" value=\"+1e0\"/>\n</input></gpuprogram></gpuprograms></Kavren>"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.path().toStdString() + "/programs.xml";
        writeFile(file, c.text);
        // EXPECT rather than ASSERT, so that one failing layout does not hide the results of the
        // others. Each round overwrites the same file.
        EXPECT_TRUE(writeValues(file, file, c.values));
        EXPECT_EQ(readFile(file), c.expected);
    }
}

TEST(DescriptionWriterTest, TextTheParserReadsOtherwiseThanTheEditsIsLeftAlone)
{
    // A UTF-8 lead byte swallows the quote after it for the parser, not for
    // a reader of the text: an edit there would change what the file says.
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/programs.xml";
    const std::string text =
        readFile(KAVREN_TEST_DATA_DIR "/fuzz-findings/save_values/changed-meaning-stray-quote-after-lead-byte.xml");
    // Pins the sample's bytes. If the data file were altered, the refusal below could pass or fail
    // for another reason.
    ASSERT_EQ(text, "<?xml?><Kavren><gpuprograms><gpuprogram n=\"\xc2\"\"/></gpuprograms></Kavren>");
    writeFile(file, text);
    ValuesByProgram values;
    values[""].inputs = {{"m", "t"}};
    // Starts as true, so the false expected below can only come from the call.
    bool saved = true;
    const auto output = captureOutput([&] { saved = writeValues(file, file, values); });
    EXPECT_FALSE(saved);
    EXPECT_NE(output.err.find("cannot be changed in place"), std::string::npos) << output.out << output.err;
    EXPECT_EQ(readFile(file), text);
}

TEST(DescriptionWriterTest, AFullDiskLeavesTheDeclaringFileByteIdenticalAndSaysSo)
{
    // 64 KiB holds the bundled description but is quickly filled up.
    Kavren::Test::ScopedSmallDisk disk(64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string file = disk.path() + "/programs.xml";
    const std::string original = readFile(KAVREN_SOURCE_DIR "/data/programs.xml");
    writeFile(file, original);
    // Filled only after the original is written, so the original is complete and the save finds no
    // room for a new version beside it.
    disk.fill();
    bool saved = true;
    const auto output = captureOutput([&] { saved = saveValues(disk.path(), tunedSphereSsao(), nullptr); });
    EXPECT_FALSE(saved);
    EXPECT_NE(output.err.find("Could not write " + file), std::string::npos) << output.err;
    // The system's own wording is looked up, as it can differ between C libraries and locales.
    EXPECT_NE(output.err.find(std::strerror(ENOSPC)), std::string::npos) << output.err;
    EXPECT_EQ(readFile(file), original);
    // Besides the filler that used up the space, only the original may remain: a half-written
    // temporary file would show up in this list.
    EXPECT_EQ(pathsUnder(disk.path()), (std::vector<std::string>{"filler", "programs.xml"}));
}

// Gives each test a fresh small data folder inside a temporary root. Targets, links and outside
// files go beside it under the same root, so one listing of the root can reveal any stray change.
class SaveFolderAsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.path().toStdString();
        data = root + "/data";
        writeFile(data + "/programs.xml", readFile(KAVREN_SOURCE_DIR "/data/programs.xml"));
        writeFile(data + "/textures.xml", "<Kavren/>\n");
        writeFile(data + "/shaders/a.frag", "void main() {}\n");
    }

    // Saves the data folder under target with the tuned values and hands back the result. The
    // error text replaces what err held, so one string can serve several calls.
    bool save(const std::string& target, std::string* err = nullptr)
    {
        bool saved = false;
        const auto output = captureOutput([&] { saved = saveFolderAs(data, target, tunedSphereSsao()); });
        if (err)
            *err = output.err;
        return saved;
    }

    // Owns the whole tree and removes it when the fixture is destroyed; root and data are only
    // paths into it.
    QTemporaryDir dir;
    std::string root, data;
};

TEST_F(SaveFolderAsTest, RefusesATargetInsideTheFolderOrNotEmpty)
{
    // The link's text is relative to the folder holding it, so it leads to root/data/shaders.
    fs::create_directory_symlink("data/shaders", root + "/shaders-link");
    writeFile(root + "/full/note.txt", "keep");
    // Taken once, after all the preparation, since no refusal may change the tree for the next
    // case.
    const std::vector<std::string> before = pathsUnder(root);
    // Comparing path texts would miss two of these: the one through ".." and the one through
    // shaders-link both end up inside the data folder. The last target is a file, which is refused
    // like a folder with content.
    struct Case {
        std::string target;
        std::string message;
    } cases[] = {
        {data, "Cannot save the data folder into itself"},
        {data + "/copy", "Cannot save the data folder into itself"},
        {root + "/data/../data/shaders/copy", "Cannot save the data folder into itself"},
        {root + "/shaders-link/copy", "Cannot save the data folder into itself"},
        {root + "/full", "Not an empty folder"},
        {root + "/full/note.txt", "Not an empty folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string err;
        EXPECT_FALSE(save(c.target, &err));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(pathsUnder(root), before);
    }
}

TEST_F(SaveFolderAsTest, LinksStayLinksAndSpecialFilesAreSkippedNeverFollowed)
{
    // A declaring file and a folder that live outside, reached by links.
    writeFile(root + "/outside/more.xml", readFile(data + "/programs.xml"));
    writeFile(root + "/outside/meshes/m.obj", "v 0 0 0\n");
    // The writes above have already made the outside folder, which a rename needs.
    fs::rename(data + "/programs.xml", root + "/outside/programs.xml");
    fs::create_symlink("../outside/programs.xml", data + "/programs.xml");
    fs::create_directory_symlink("../outside/meshes", data + "/meshes");
    // Opening a pipe for reading waits for a writer, and there is none here, so a copy that opened
    // it would hang instead of failing.
    ASSERT_EQ(::mkfifo((data + "/pipe").c_str(), 0600), 0);
    const std::string outsideBefore = readFile(root + "/outside/programs.xml");

    std::string err;
    ASSERT_TRUE(save(root + "/copy", &err)) << err;
    EXPECT_NE(err.find("Not copied (not a file, folder or link): " + data + "/pipe"), std::string::npos) << err;
    // meshes is listed without m.obj, as it is a link and not a copied folder. The pipe is absent.
    EXPECT_EQ(pathsUnder(root + "/copy"),
              (std::vector<std::string>{"meshes", "programs.xml", "shaders", "shaders/a.frag", "textures.xml"}));
    EXPECT_TRUE(fs::is_symlink(root + "/copy/meshes"));
    // The link's text is kept as it was. It still leads to the same place because copy and data
    // lie side by side under root.
    EXPECT_EQ(fs::read_symlink(root + "/copy/meshes"), "../outside/meshes");
    // The declaring file's copy is a file of its own with the values; the
    // file the link named is untouched.
    EXPECT_FALSE(fs::is_symlink(root + "/copy/programs.xml"));
    EXPECT_NE(readFile(root + "/copy/programs.xml").find(R"(name="radius" value="0.37")"), std::string::npos);
    EXPECT_EQ(readFile(root + "/outside/programs.xml"), outsideBefore);
}

TEST_F(SaveFolderAsTest, AFailedCopyLeavesNothingBehind)
{
    Kavren::Test::ScopedSmallDisk disk(64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    // 200 KiB cannot fit on a 64 KiB disk, so the copy must fail whatever was copied before it.
    writeFile(data + "/meshes/big.ply", std::string(200 * 1024, 'b'));
    std::string err;
    EXPECT_FALSE(save(disk.path() + "/copy", &err));
    EXPECT_NE(err.find("Could not copy"), std::string::npos) << err;
    // Even the target folder is gone, since the save itself had made it.
    EXPECT_EQ(pathsUnder(disk.path()), std::vector<std::string>{});

    // Into an existing empty folder: it stays, empty.
    fs::create_directory(disk.path() + "/empty");
    EXPECT_FALSE(save(disk.path() + "/empty", &err));
    EXPECT_EQ(pathsUnder(disk.path()), std::vector<std::string>{"empty"});
}
