/*
 * Tests the log dock on its own: lines go in with a stream number, and the tests read back the
 * entries, the tree that shows them and the counters. A line is classified, folded into an equal
 * earlier entry if there is one, and placed in its group, errors before warnings before
 * information. Past the limit, old entries give way to one summary entry at the end. The error
 * count belongs to the current load and includes errors whose entries were dropped; startLoad
 * resets it but keeps the entries.
 */
#include "panels/QTLogWidget.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

#include <iterator>
#include <string>

using Kavren::LogSeverity;
using Kavren::QTLogWidget;

namespace {

std::string undeclared(int i)
{
    return "0:<data/shaders/huge.frag>:" + std::to_string(i + 1) + "(5): error: `x" + std::to_string(i) +
           "' undeclared identifier";
}

} // namespace

TEST(LogDockTest, FortyThousandLinesKeepABoundedNumberOfEntriesAndEveryLineIsAccountedFor)
{
    QTLogWidget log;
    log.addLine(1, "OpenGL renderer :llvmpipe");
    log.addLine(1, "Warning: 2 values clamped");
    // 20 000 undeclared identifiers in one shader, each told twice.
    long lines = 2;
    for (int i = 0; i < 20000; ++i) {
        // The second call must raise the count of the entry just added from 1 to 2 instead of
        // making another, so 40 000 lines are 20 000 distinct errors.
        log.addLine(2, undeclared(i));
        log.addLine(2, undeclared(i));
        lines += 2;
        // The bound holds at every step, so no line costs more than the last.
        ASSERT_LE(log.getView()->topLevelItemCount(), static_cast<int>(QTLogWidget::maxEntries) + 1);
    }
    // The extra entry is the summary, which sits last, so the loop below stops one short of it.
    // Kept and summarised lines together must give 2 + 2 * 20 000 = 40 002.
    const auto entries = log.entries();
    EXPECT_EQ(entries.size(), QTLogWidget::maxEntries + 1);
    long counted = 0;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i)
        counted += entries[i].count;
    EXPECT_EQ(counted + log.getSummarisedLines(), lines);
    // The oldest information went first; the summary says how much went.
    EXPECT_EQ(entries.back().text, "\xe2\x80\xa6 " + std::to_string(log.getSummarisedLines()) + " older lines");
    // What remains is the newest maxEntries errors: with a limit of 100, say, the first would be
    // undeclared(19900).
    EXPECT_EQ(entries.front().text, undeclared(20000 - static_cast<int>(QTLogWidget::maxEntries)));
    // Each distinct error of the load counted once; the newest selected.
    EXPECT_EQ(log.getErrorCount(), 20000);
    ASSERT_NE(log.getView()->currentItem(), nullptr);
    EXPECT_EQ(log.getView()->currentItem()->text(2).toStdString(), undeclared(19999));
}

TEST(LogDockTest, ErrorsComeFirstAndARepeatedLineMovesToTheEndOfItsGroup)
{
    QTLogWidget log;
    // The syntax error arrives twice with the glError line in between. Its second arrival moves
    // the entry behind glError, so glError ends up first, and three error lines give an error
    // count of 2.
    const struct {
        int stream;
        const char* line;
    } added[] = {
        {1, "OpenGL renderer :llvmpipe"},
        {2, "0:<data/shaders/a.frag>:3(19): warning: `c' used uninitialized"},
        {2, "0:<data/shaders/a.frag>:12(5): error: syntax error"},
        {1, "glError in file data/shaders/a.frag @ line 3: invalid operation"},
        {1, "the data folder, listed"},
        {2, "0:<data/shaders/a.frag>:12(5): error: syntax error"},
    };
    for (const auto& a : added)
        log.addLine(a.stream, a.line);
    std::vector<std::string> order;
    for (const QTLogWidget::Entry& e : log.entries())
        order.push_back(e.text);
    const std::vector<std::string> expected = {
        "glError in file data/shaders/a.frag @ line 3: invalid operation",
        "0:<data/shaders/a.frag>:12(5): error: syntax error",
        "0:<data/shaders/a.frag>:3(19): warning: `c' used uninitialized",
        "OpenGL renderer :llvmpipe",
        "the data folder, listed",
    };
    EXPECT_EQ(order, expected);
    for (int i = 0; i < log.getView()->topLevelItemCount(); ++i)
        EXPECT_EQ(log.getView()->topLevelItem(i)->text(2).toStdString(), expected[static_cast<std::size_t>(i)]);
    // The compile error stays selected whatever is added after it.
    ASSERT_NE(log.getView()->currentItem(), nullptr);
    EXPECT_EQ(log.getView()->currentItem()->text(2).toStdString(), expected[1]);
    EXPECT_EQ(log.getErrorCount(), 2);
}

TEST(LogDockTest, LinesAreClassifiedFoldedAndLocated)
{
    // The leading word does not settle the severity: "Warning: No support for..." and "ERROR:
    // Standard vertex property..." are both information, while "Couldn't load mesh" is an error.
    // Six errors come first, then three warnings, then three information lines; the counts and
    // indexes used below rely on this order.
    const struct {
        int stream;
        const char* line;
        Kavren::LogSeverity severity;
    } cases[] = {
        {2, "0:<data/shaders/a.frag>:12(5): error: syntax error, unexpected ';'", Kavren::LogSeverity::Error},
        {1, "erreur while loading", Kavren::LogSeverity::Error},
        {1, "data/a.xml:3:7: Error reading end tag.", Kavren::LogSeverity::Error},
        {1, "glError in file src/render/Pass.cpp @ line 40: invalid operation", Kavren::LogSeverity::Error},
        {1, "pipeline \"p\": pass \"x\" uses GPU program \"x\", which does not exist", Kavren::LogSeverity::Error},
        {2, "Couldn't load mesh: data/none.obj", Kavren::LogSeverity::Error},
        {1, "Dropped 2 faces whose vertices are not finite numbers", Kavren::LogSeverity::Warning},
        {2, "Warning: data/points.ply has no faces, only 4 vertices: nothing to draw", Kavren::LogSeverity::Warning},
        {2, "0:<data/shaders/a.frag>:3(19): warning: `c' used uninitialized", Kavren::LogSeverity::Warning},
        {1, "Warning: No support for floating point depth buffers", Kavren::LogSeverity::Information},
        {1, "OpenGL renderer :llvmpipe (LLVM 15.0.6, 256 bits)", Kavren::LogSeverity::Information},
        {2, "ERROR: Standard vertex property 'Normals' not available!", Kavren::LogSeverity::Information},
    };
    Kavren::QTLogWidget log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Kavren::classifyLogLine(c.stream, c.line), c.severity);
        log.addLine(c.stream, c.line);
    }
    EXPECT_EQ(log.getErrorCount(), 6);
    // A repeated line is one entry with a count, moved to the end of the
    // errors, which come first; it is no new error of this load.
    log.addLine(1, "erreur while loading");
    // Still twelve entries, although thirteen lines were added. With six errors in front, the last
    // of them sits at index 5.
    ASSERT_EQ(log.entries().size(), std::size(cases));
    EXPECT_EQ(log.entries()[5].text, "erreur while loading");
    EXPECT_EQ(log.entries()[5].count, 2);
    EXPECT_EQ(log.getErrorCount(), 6);
    // The next load counts its own errors.
    log.startLoad();
    EXPECT_EQ(log.getErrorCount(), 0);
    // The entry kept from the earlier load takes the line, so its count goes on to 3; for the new
    // load it is a first occurrence and counts as one error.
    log.addLine(1, "erreur while loading");
    EXPECT_EQ(log.getErrorCount(), 1);
    EXPECT_EQ(log.entries()[5].count, 3);

    const struct {
        const char* line;
        const char* file;
        int number;
    } located[] = {{cases[0].line, "data/shaders/a.frag", 12},
                   {cases[2].line, "data/a.xml", 3},
                   {cases[3].line, "src/render/Pass.cpp", 40}};
    for (const auto& c : located) {
        std::string file;
        int number = 0;
        ASSERT_TRUE(Kavren::sourceLocationOf(c.line, file, number)) << c.line;
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(number, c.number);
    }
    std::string file;
    int number = 0;
    EXPECT_FALSE(Kavren::sourceLocationOf("error #12 : Error document empty.", file, number));
    EXPECT_FALSE(Kavren::sourceLocationOf(cases[9].line, file, number));
}
