#include "panels/QTLogWidget.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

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
        log.addLine(2, undeclared(i));
        log.addLine(2, undeclared(i));
        lines += 2;
        // The bound holds at every step, so no line costs more than the last.
        ASSERT_LE(log.view()->topLevelItemCount(), static_cast<int>(QTLogWidget::maxEntries) + 1);
    }
    const auto entries = log.entries();
    EXPECT_EQ(entries.size(), QTLogWidget::maxEntries + 1);
    long counted = 0;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i)
        counted += entries[i].count;
    EXPECT_EQ(counted + log.summarisedLines(), lines);
    // The oldest information went first; the summary says how much went.
    EXPECT_EQ(entries.back().text, "\xe2\x80\xa6 " + std::to_string(log.summarisedLines()) + " older lines");
    EXPECT_EQ(entries.front().text, undeclared(20000 - static_cast<int>(QTLogWidget::maxEntries)));
    // Each distinct error of the load counted once; the newest selected.
    EXPECT_EQ(log.errorCount(), 20000);
    ASSERT_NE(log.view()->currentItem(), nullptr);
    EXPECT_EQ(log.view()->currentItem()->text(2).toStdString(), undeclared(19999));
}

TEST(LogDockTest, ErrorsComeFirstAndARepeatedLineMovesToTheEndOfItsGroup)
{
    QTLogWidget log;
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
    for (int i = 0; i < log.view()->topLevelItemCount(); ++i)
        EXPECT_EQ(log.view()->topLevelItem(i)->text(2).toStdString(), expected[static_cast<std::size_t>(i)]);
    // The compile error stays selected whatever is added after it.
    ASSERT_NE(log.view()->currentItem(), nullptr);
    EXPECT_EQ(log.view()->currentItem()->text(2).toStdString(), expected[1]);
    EXPECT_EQ(log.errorCount(), 2);
}
