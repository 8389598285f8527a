#pragma once

// The log dock: every line the workbench prints on either stream, newest
// last, identical lines folded into one entry with a count, each with a
// severity, so a fault shows in the window and not only on a terminal.

#include <QDockWidget>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace Kavren {

enum class LogSeverity { Information = 0, Warning = 1, Error = 2 };

// The severity of one printed line; stream is 1 (standard output) or 2
// (standard error).
LogSeverity classifyLogLine(int stream, const std::string& line);
const char* severityName(LogSeverity severity);

// A file and line the text points at ("<data/shaders/a.frag>:12(5): error",
// "data/a.xml:3:7: ...", "glError in file F @ line N"); false when none.
bool sourceLocationOf(const std::string& line, std::string& file, int& lineNumber);

class QTLogWidget : public QDockWidget {
    Q_OBJECT
public:
    struct Entry {
        std::string text;
        int stream = 1;
        LogSeverity severity = LogSeverity::Information;
        int count = 1;
    };

    explicit QTLogWidget(QWidget* parent = nullptr);

    void addLine(int stream, const std::string& text);
    void clear();
    const std::vector<Entry>& entries() const { return lines; }
    int errorCount() const { return errors; }
    QTreeWidget* view() const { return tree; }
    // Opens the entry's file (by the desktop's handler) and puts "file:line"
    // on the clipboard; false when the entry names no file.
    bool openEntry(int index);

signals:
    // Emitted on every new or repeated error line.
    void errorAdded(int errorCount);

private:
    void onItemActivated(QTreeWidgetItem* item, int column);

    QTreeWidget* tree = nullptr;
    std::vector<Entry> lines;
    int errors = 0;
};

} // namespace Kavren
