#include "scene/ReaderComparison.h"
#include "scene/SceneTestSupport.h"

#include "scene/import/OffReader.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

using namespace Kavren;

namespace {

// The text reader in blocks of this many bytes (whole lines each).
Kavren::Test::ImporterCalls readInBlocks(const std::string& path, std::size_t blockBytes)
{
    return Kavren::Test::recordCalls(path, [blockBytes](const std::string& p, auto& importer, auto& options) {
        return Import::readOffFile(p, importer, options, blockBytes);
    });
}

// Read in one piece on one thread, and in blocks of one line, a few lines
// or a few hundred bytes (cut wherever the bytes fall, inside a face line
// included, and moved to that line's end): the same calls, to the bit, and
// the same messages.
void expectSameInEveryBlockSize(const std::string& path)
{
    SCOPED_TRACE(path);
    const Kavren::Test::ImporterCalls whole = readInBlocks(path, SIZE_MAX);
    EXPECT_TRUE(whole.ok);
    for (const std::size_t blockBytes : {std::size_t(1), std::size_t(7), std::size_t(40), std::size_t(333)}) {
        SCOPED_TRACE(blockBytes);
        Kavren::Test::expectSameCalls(readInBlocks(path, blockBytes), whole);
    }
}

struct OffCase {
    const char* name;
    const char* text;
};

const OffCase offCases[] = {
    {"comments", "# a cube's corner\nOFF # keyword\n# counts next\n4 2 0 # counts\n0 0 0\n# between vertices\n"
                 "1 0 0 # the x axis\n0 1 0\n1 1 0\n3 0 1 2 # first face\n#3 9 9 9\n3 1 3 2\n"},
    {"blank-lines", "\n\nOFF\n\n4 2 0\n\n0 0 0\n   \n1 0 0\n\t\n0 1 0\n1 1 0\n\n\n3 0 1 2\n\n3 1 3 2\n\n"},
    {"polygons", "OFF\n6 3 0\n0 0 0\n2 0 0\n2 2 0\n1 1 0\n0 2 0\n3 3 1\n5 0 1 2 3 4\n4 0 1 5 4\n3 1 2 5\n"},
    {"colours", "COFF\n4 6 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2 255 0 0\n3 1 3 2 0.5 0.25 1\n"
                "3 0 2 3 10 20 30 255\n3 0 1 3 7\n3 1 2 3 1 2 3 4 5\n3 0 3 1 300 -5 1e1\n"},
    {"crlf", "OFF\r\n4 2 0\r\n0 0 0\r\n1 0 0\r\n0 1 0 \r\n1 1 0\r\n\r\n3 0 1 2 255 0 0\r\n3 1 3 2\r\n"},
    {"counts-on-keyword-line", "OFF 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
    {"malformed-faces", "OFF\n4 6 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 9\nx 0 1 2\n3 0 1\n0\n3 0 -1 2\n3 1 3 2\n"},
    {"fewer-lines-than-counts", "OFF\n5 4 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
    {"lines-after-the-faces", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 2\nnot a face\n"},
    {"texture-coordinates", "STOFF\n4 2 0\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n1 1 0\n3 0 1 2\n3 1 3 2\n"},
    {"homogeneous", "4OFF\n3 1 0\n0 0 0 1\n2 0 0 2\n0 3 0 0.5\n3 0 1 2\n"},
    {"not-numbers", "OFF\n4 2 0\n0 0 0\n1 zero 0\n0 1\n1 1 0\n3 0 1 3\n3 1 3 2\n"},
    {"no-final-line-break", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 0 0 255"},
};

// A grid of quads split into triangles, with every awkward line of the table
// spread through it, long enough for hundreds of blocks.
std::string generatedOff(int columns, int rows, std::size_t& triangles)
{
    std::ostringstream text;
    const int vertices = (columns + 1) * (rows + 1);
    const int faces = 2 * columns * rows + columns;
    text << "COFF\n# generated\n\n" << vertices << " " << faces << " 0\n";
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) {
            const int v = y * (columns + 1) + x;
            text << x * 0.125 << " " << y * 0.25 << " " << ((x * 7 + y * 3) % 5) * 0.01;
            text << (v % 11 == 0 ? " # comment\n" : v % 13 == 0 ? "\r\n" : "\n");
            if (v % 17 == 0)
                text << (v % 2 ? "\n" : "  \t \r\n# a line of its own\n");
        }
    triangles = 0;
    int written = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const int a = y * (columns + 1) + x, b = a + 1, c = a + columns + 2, d = a + columns + 1;
            const int f = written;
            if (f % 9 == 0) {
                // A quad (two triangles) and a malformed line in place of the second face.
                text << "4 " << a << " " << b << " " << c << " " << d << " 0.5 0.5 0.25\n";
                text << "3 " << a << " " << b << " " << vertices + 4 << "\n";
                triangles += 2;
            } else {
                text << "3 " << a << " " << b << " " << c;
                if (f % 3 == 0)
                    text << " " << f % 256 << " 128 " << 255 - f % 256;
                text << (f % 7 == 0 ? " # red\r\n" : "\n");
                text << "3 " << a << " " << c << " " << d << (f % 5 == 0 ? " 1 0 0 1\n" : "\n");
                triangles += 2;
            }
            written += 2;
            if (f % 23 == 0)
                text << "\n# between faces\n\n";
        }
    // Pentagons along the last row.
    for (int x = 0; x < columns; ++x) {
        const int a = rows * (columns + 1) + x;
        text << "5 " << a << " " << a + 1 << " " << a - columns << " " << a - columns - 1 << " " << a - 1 << "\n";
        triangles += 3;
    }
    return text.str();
}

} // namespace

TEST(OffReaderTest, ReadsInBlocksAsInOnePiece)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    for (const OffCase& c : offCases) {
        const std::string path = dir.path() + "/" + c.name + ".off";
        Kavren::Test::writeFile(path, c.text);
        expectSameInEveryBlockSize(path);
    }
    std::size_t triangles = 0;
    const std::string path = dir.path() + "/generated.off";
    Kavren::Test::writeFile(path, generatedOff(60, 40, triangles));
    expectSameInEveryBlockSize(path);
}

// The import reads big files in blocks on all cores: every face of the
// generated file arrives, with its colour, however the blocks fall.
TEST(OffReaderTest, ImportsEveryFaceOfABigFile)
{
    Kavren::Test::ScopedWorkingDirectory dir;
    std::size_t triangles = 0;
    const std::string path = dir.path() + "/generated.off";
    Kavren::Test::writeFile(path, generatedOff(400, 300, triangles));
    const Kavren::Test::ImportedMesh mesh = Kavren::Test::importMesh(path);
    EXPECT_EQ(mesh.positions.size(), 3 * triangles);
    std::size_t indices = 0;
    for (const Kavren::Test::ImportedMesh::Group& group : mesh.groups)
        indices += group.indices.size();
    EXPECT_EQ(indices, 3 * triangles);
    // Uncoloured, red, the quads' colour and 128 banded colours.
    EXPECT_EQ(mesh.groups.size(), 131u);
    const std::string dropped = "Dropped " + std::to_string(400 * 300 / 9 + 1) + " of ";
    EXPECT_NE(mesh.err.find(dropped), std::string::npos) << mesh.err;
}
