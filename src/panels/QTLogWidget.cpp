/*
 * Lists log lines in a dock, rated by severity, with repeats merged into one counted row.
 * addLine() rates a line with classifyLogLine() and stores it in lines and in the tree, which must
 * keep the same order because a row's index is used to look up its entry. A double click goes
 * through onItemActivated() to openEntry(), which finds a file and line number in the text with
 * sourceLocationOf() and opens the file.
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
#include <cctype>
#include <cstdlib>

namespace Kavren {

namespace {

std::string lowered(const std::string& text)
{
    std::string s = text;
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // non-ASCII bytes can be where char is signed.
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
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

} // namespace

// The first group that matches wins, so the order of the tests decides mixed lines: "texture not
// found, ignored" is a warning although "not found" is listed as an error, and "error: format not
// supported" is only information. Words are matched as substrings of the lowered line, so new ones
// must be written in lower case. The stream number plays no part.
LogSeverity classifyLogLine(int, const std::string& line)
{
    const std::string s = lowered(line);
    // The driver report and the one-time capability notices say what the
    // driver lacks, which is no fault of the data; OpenMesh's notices about
    // properties a file lacks are of the same kind.
    if (containsAny(s, {"no support for", "not supported", "not available!", "ready for", "driver supports"}))
        return LogSeverity::Information;
    if (containsAny(s, {"warning", "dropped", "drops ", "ignored", "clamped", "read as 0", "not a plain file name",
                        "complex edge", "complex vertex", "treated as a root", "only single", "needed their own"}))
        return LogSeverity::Warning;
    if (containsAny(s, {"error", "erreur", "couldn't", "could not", "cannot", "can't", "not found", "doesn't exist",
                        "does not exist", "has no storage", "no such", "unable", "failed", "not defined",
                        "does not bind", "exceeds", "unknow", "missing", "no program", "not an image",
                        "more than the file can hold", "too many", "too large", "out of range", "larger than"}))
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

// Tries three layouts in turn. file and lineNumber may have been written even when the result is
// false, so callers should use them only after true.
bool sourceLocationOf(const std::string& line, std::string& file, int& lineNumber)
{
    // Compile logs after translation: "0:<file>:12(5): error: ...".
    const std::size_t open = line.find('<');
    if (open != std::string::npos) {
        const std::size_t close = line.find(">:", open);
        if (close != std::string::npos) {
            // Collects the digits after ">:": for "0:<a.frag>:12(5): error" it stops at the
            // parenthesis and yields "a.frag" and 12. An empty name or a missing number falls
            // through to the next layouts.
            std::size_t end = close + 2;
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
            // Skips the 8 characters of " @ line "; atoi then stops at the colon after the number.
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
            // A space before the first colon means prose and not a path, so "mesh a:3:1" is
            // refused while "a.obj:3:1: bad index" gives "a.obj" and 3. With no space at all,
            // find() returns npos, which is larger than first and passes.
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

// Lines count as the same only when both stream and text match. The error total grows with each
// arrival, not each row: one error logged three times shows a single row with count 3 and adds 3
// to errors.
void QTLogWidget::addLine(int stream, const std::string& text)
{
    if (text.empty())
        return;
    const LogSeverity severity = classifyLogLine(stream, text);
    auto same = std::find_if(lines.begin(), lines.end(),
                             [&](const Entry& e) { return e.stream == stream && e.text == text; });
    if (same != lines.end()) {
        // A repeated line moves to the end, so the newest stays last.
        Entry entry = *same;
        ++entry.count;
        // Taken before the erase, which invalidates same; the tree row to move has this same
        // index.
        const int index = static_cast<int>(same - lines.begin());
        lines.erase(same);
        lines.push_back(entry);
        // Taking the item hands its ownership to this code until addTopLevelItem() gives it back.
        // It is moved rather than rebuilt, so its text and colour stay.
        QTreeWidgetItem* item = tree->takeTopLevelItem(index);
        item->setText(1, QString::number(entry.count));
        tree->addTopLevelItem(item);
    } else {
        lines.push_back(Entry{text, stream, severity, 1});
        auto* item = new QTreeWidgetItem({severityName(severity), "1", QString::fromLocal8Bit(text.c_str())});
        if (severity == LogSeverity::Error)
            item->setForeground(0, QBrush(Qt::red));
        else if (severity == LogSeverity::Warning)
            item->setForeground(0, QBrush(QColor(200, 120, 0)));
        tree->addTopLevelItem(item);
    }
    tree->scrollToBottom();
    if (severity == LogSeverity::Error) {
        ++errors;
        emit errorAdded(errors);
    }
}

void QTLogWidget::clear()
{
    lines.clear();
    tree->clear();
    errors = 0;
}

// Returns false for an index outside the list or a line that names no source location. True means
// a location was found, whether or not the desktop managed to open it.
bool QTLogWidget::openEntry(int index)
{
    if (index < 0 || index >= static_cast<int>(lines.size()))
        return false;
    std::string file;
    int line = 0;
    if (!sourceLocationOf(lines[static_cast<std::size_t>(index)].text, file, line))
        return false;
    const QString location = QString::fromLocal8Bit(file.c_str()) + ":" + QString::number(line);
    // The desktop is given only the file, so the clipboard carries "file:line" for jumping to the
    // place by hand.
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setText(location);
    // A relative name is resolved against the current working directory.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(file.c_str())).absoluteFilePath()));
    return true;
}

void QTLogWidget::onItemActivated(QTreeWidgetItem* item, int)
{
    // An item that is not at the top level gives -1, which openEntry() turns away.
    openEntry(tree->indexOfTopLevelItem(item));
}

} // namespace Kavren
