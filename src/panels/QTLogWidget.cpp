/*
 * Sorts printed lines by severity from their wording, folds repeats into one counted entry and
 * shows them in a tree. Three lists, one per severity, mirror the tree's rows, and byText leads
 * from a line's key to its list node. Row positions are computed from the list sizes, so a list
 * and the tree have to change together. At the entry limit the oldest entry gives way to a summary
 * row below all groups. Double-clicking a row looks up the same index in entries() and opens the
 * file its text names.
 */
#include "panels/QTLogWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <iterator>
#include <cctype>
#include <cstdlib>

namespace Kavren {

namespace {

std::string lowered(const std::string& text)
{
    std::string s = text;
    // tolower() is undefined for negative values other than EOF, hence the detour through unsigned
    // char for bytes above 127.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> words)
{
    for (const char* word : words)
        if (text.find(word) != std::string::npos)
            return true;
    return false;
}

bool allDigits(const std::string& s)
{
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

} // namespace

LogSeverity classifyLogLine(int, const std::string& line)
{
    // The first matching list wins, so the order of the tests matters: "Warning: file not found"
    // is a warning although "not found" is among the error words. The listed words must be lower
    // case, since they are compared with the lowered text.
    const std::string s = lowered(line);
    // The driver report and the one-time capability notices say what the
    // driver lacks, which is no fault of the data; OpenMesh's notices about
    // properties a file lacks are of the same kind.
    if (containsAny(s, {"no support for", "not supported", "not available!", "ready for", "driver supports"}))
        return LogSeverity::Information;
    if (containsAny(s, {"warning", "dropped", "drops ", "ignored", "clamped", "read as 0", "not a plain file name",
                        "complex edge", "complex vertex", "treated as a root", "only single", "needed their own"}))
        return LogSeverity::Warning;
    if (containsAny(s, {"error",          "erreur",        "couldn't",
                        "could not",      "cannot",        "can't",
                        "not found",      "doesn't exist", "does not exist",
                        "has no storage", "no such",       "unable",
                        "failed",         "not defined",   "does not bind",
                        "exceeds",        "unknow",        "missing",
                        "no program",     "not an image",  "more than the file can hold",
                        "too many",       "too large",     "out of range",
                        "larger than"}))
        return LogSeverity::Error;
    return LogSeverity::Information;
}

const char* severityName(LogSeverity severity)
{
    switch (severity) {
    case LogSeverity::Error:
        return "error";
    case LogSeverity::Warning:
        return "warning";
    case LogSeverity::Information:
        break;
    }
    return "information";
}

// Tries three shapes in turn. The outputs may already be written when the result is false, for
// instance for a line number of 0, so callers must test the result before using them.
bool sourceLocationOf(const std::string& line, std::string& file, int& lineNumber)
{
    // Compile logs after translation: "0:<file>:12(5): error: ...".
    const std::size_t open = line.find('<');
    if (open != std::string::npos) {
        const std::size_t close = line.find(">:", open);
        if (close != std::string::npos) {
            std::size_t end = close + 2;
            // In "0:<a.frag>:12(5): error" the digits start two characters past the closing
            // bracket and end at the parenthesis, which gives 12.
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
                ++end;
            const std::string number = line.substr(close + 2, end - close - 2);
            if (allDigits(number) && close > open + 1) {
                file = line.substr(open + 1, close - open - 1);
                lineNumber = std::atoi(number.c_str());
                return true;
            }
        }
    }
    // "glError in file F @ line N: ...".
    const std::string glErrorPrefix = "glError in file ";
    if (line.compare(0, glErrorPrefix.size(), glErrorPrefix) == 0) {
        const std::size_t at = line.find(" @ line ");
        if (at != std::string::npos) {
            file = line.substr(glErrorPrefix.size(), at - glErrorPrefix.size());
            // 8 is the length of " @ line "; atoi() stops at the colon after the number.
            lineNumber = std::atoi(line.c_str() + at + 8);
            return !file.empty() && lineNumber > 0;
        }
    }
    // "path:row:column: ..." as load-error reports name their file.
    const std::size_t first = line.find(':');
    if (first != std::string::npos && first > 0) {
        const std::size_t second = line.find(':', first + 1);
        if (second != std::string::npos) {
            const std::string number = line.substr(first + 1, second - first - 1);
            // A space before the first colon marks prose and not a path. Without any space find()
            // returns npos, which is greater than first, so the test passes.
            if (allDigits(number) && line.find(' ') > first) {
                file = line.substr(0, first);
                lineNumber = std::atoi(number.c_str());
                return lineNumber > 0;
            }
        }
    }
    return false;
}

QTLogWidget::QTLogWidget(QWidget* parent)
    : QDockWidget("Log", parent)
{
    setObjectName("logDock");
    tree = new QTreeWidget(this);
    tree->setColumnCount(3);
    tree->setHeaderLabels({"severity", "count", "message"});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->header()->setStretchLastSection(true);
    setWidget(tree);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, &QTLogWidget::onItemActivated);
}

namespace {

// One key per stream and text.
std::string keyOf(int stream, const std::string& text)
{
    // The stream's digit in front keeps the same text on both streams as two entries.
    return std::string(1, static_cast<char>('0' + stream)) + text;
}

// A compile log's line ("0:<data/shaders/a.frag>:12(5): error: ..."): the
// error a user wants to see first.
bool isCompileError(const std::string& text)
{
    std::string file;
    int line = 0;
    // The brackets are required because sourceLocationOf() also accepts "path:row:column" lines,
    // which must not take over the selection.
    return text.find('<') != std::string::npos && text.find(">:") != std::string::npos &&
           sourceLocationOf(text, file, line) && text.compare(0, 16, "glError in file ") != 0;
}

} // namespace

int QTLogWidget::endOfGroup(LogSeverity severity) const
{
    int end = 0;
    // Adds up the groups shown above and including this one: with 2 errors and 3 warnings the
    // warnings end at 5. The summary row isn't counted, so it stays below everything inserted
    // here.
    for (int g = static_cast<int>(LogSeverity::Error); g >= static_cast<int>(severity); --g)
        end += static_cast<int>(groups[g].size());
    return end;
}

void QTLogWidget::addLine(int stream, const std::string& text)
{
    if (text.empty())
        return;
    const std::string key = keyOf(stream, text);
    auto known = byText.find(key);
    Group::iterator kept;
    if (known != byText.end()) {
        kept = known->second;
        Group& group = groupOf(kept->entry.severity);
        ++kept->entry.count;
        kept->item->setText(1, QString::number(kept->entry.count));
        // A repeated line moves to the end of its group, so the newest
        // stays last; one repeated over and over costs nothing to move.
        if (std::next(kept) != group.end()) {
            // Once the item is taken out the tree has one row less, so the group's last place is
            // end - 1. With 2 errors and 3 warnings, a repeat of the first warning moves it from
            // row 2 to row 4.
            const int end = endOfGroup(kept->entry.severity);
            // Taking the current item out makes the tree choose another one, so the selection is
            // restored afterwards.
            const bool current = tree->currentItem() == kept->item;
            tree->takeTopLevelItem(tree->indexOfTopLevelItem(kept->item));
            tree->insertTopLevelItem(end - 1, kept->item);
            if (current)
                tree->setCurrentItem(kept->item);
            // splice() relinks the node without invalidating iterators, so the one stored in
            // byText stays good.
            group.splice(group.end(), group, kept);
        }
    } else {
        // Makes room before inserting, which keeps the number of distinct entries within
        // maxEntries.
        if (byText.size() >= maxEntries)
            dropOldest();
        const LogSeverity severity = classifyLogLine(stream, text);
        auto* item = new QTreeWidgetItem({severityName(severity), "1", QString::fromLocal8Bit(text.c_str())});
        if (severity == LogSeverity::Error)
            item->setForeground(0, QBrush(Qt::red));
        else if (severity == LogSeverity::Warning)
            item->setForeground(0, QBrush(QColor(200, 120, 0)));
        // Inserted before the list grows: endOfGroup() is then exactly the row after the group's
        // last entry.
        tree->insertTopLevelItem(endOfGroup(severity), item);
        Group& group = groupOf(severity);
        // A load of -1 matches no real load, so a new error is counted below.
        kept = group.insert(group.end(), Kept{Entry{text, stream, severity, 1}, item, -1});
        byText.emplace(key, kept);
    }
    if (kept->entry.severity != LogSeverity::Error) {
        // Follows the newest line only while no row is current, so a reader's place is not lost.
        if (!tree->currentItem())
            tree->scrollToItem(kept->item);
        return;
    }
    if (isCompileError(text)) {
        tree->setCurrentItem(kept->item);
        tree->scrollToItem(kept->item);
    }
    // Counted once per load: a fault that repeats every frame is one error.
    if (kept->load != load) {
        // An error repeated 60 times in one load is counted once; after startLoad() its next
        // appearance counts again.
        kept->load = load;
        ++errors;
        emit errorAdded(errors);
    }
}

// The oldest information goes first, errors last.
void QTLogWidget::dropOldest()
{
    for (int g = static_cast<int>(LogSeverity::Information); g <= static_cast<int>(LogSeverity::Error); ++g) {
        if (groups[g].empty())
            continue;
        // Repeats move to the back of their group, so the front is the entry unseen for longest,
        // not necessarily the first one printed.
        Kept& oldest = groups[g].front();
        // Adds every folded repeat: an entry with count 7 adds 7 lines to the summary.
        summarised += oldest.entry.count;
        // Deleting the item also takes its row out of the tree. The key is built from the entry
        // before pop_front() destroys it.
        delete oldest.item;
        byText.erase(keyOf(oldest.entry.stream, oldest.entry.text));
        groups[g].pop_front();
        showSummary();
        return;
    }
}

void QTLogWidget::showSummary()
{
    if (!summary) {
        summary = new QTreeWidgetItem({severityName(LogSeverity::Information), "", QString()});
        tree->addTopLevelItem(summary);
    }
    summary->setText(1, QString::number(summarised));
    summary->setText(2, QString::fromStdString("\xe2\x80\xa6 " + std::to_string(summarised) + " older lines"));
}

std::vector<QTLogWidget::Entry> QTLogWidget::entries() const
{
    std::vector<Entry> shown;
    // Same order as the tree's rows; openEntry() depends on it to turn a row index into an entry.
    for (const Group* group : {&groups[2], &groups[1], &groups[0]})
        for (const Kept& kept : *group)
            shown.push_back(kept.entry);
    if (summary)
        shown.push_back(
            Entry{summary->text(2).toStdString(), 1, LogSeverity::Information, static_cast<int>(summarised)});
    return shown;
}

void QTLogWidget::clear()
{
    for (Group& group : groups)
        group.clear();
    byText.clear();
    tree->clear();
    // tree->clear() has deleted the summary item along with the others; a null pointer makes
    // showSummary() create a new one.
    summary = nullptr;
    summarised = 0;
    errors = 0;
}

void QTLogWidget::startLoad()
{
    // A new number makes each kept error count as unseen without visiting the entries, which stay
    // in the dock.
    ++load;
    errors = 0;
}

bool QTLogWidget::openEntry(int index)
{
    const std::vector<Entry> shown = entries();
    if (index < 0 || index >= static_cast<int>(shown.size()))
        return false;
    std::string file;
    int line = 0;
    if (!sourceLocationOf(shown[static_cast<std::size_t>(index)].text, file, line))
        return false;
    const QString location = QString::fromLocal8Bit(file.c_str()) + ":" + QString::number(line);
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setText(location);
    // A relative path is resolved against the process's current directory.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(file.c_str())).absoluteFilePath()));
    return true;
}

void QTLogWidget::onItemActivated(QTreeWidgetItem* item, int) { openEntry(tree->indexOfTopLevelItem(item)); }

} // namespace Kavren
