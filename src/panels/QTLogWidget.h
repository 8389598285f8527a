#pragma once

// The log dock: every line the workbench prints on either stream, errors
// first, then warnings, then information, each group newest last; identical
// lines folded into one entry with a count, each with a severity, so a
// fault shows in the window and not only on a terminal. Adding a line costs
// the same however many came before: the dock keeps at most maxEntries
// distinct entries, the oldest beyond that summarised in one.

#include <QDockWidget>
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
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
    static constexpr std::size_t maxEntries = 1000;

    explicit QTLogWidget(QWidget* parent = nullptr);

    void addLine(int stream, const std::string& text);
    void clear();
    // A new load of the data folder begins: the error count starts again.
    void startLoad();
    // The entries as the dock shows them, the summary of dropped ones last.
    std::vector<Entry> entries() const;
    // The distinct errors of the current load.
    int getErrorCount() const { return errors; }
    // Lines dropped from the dock to keep it bounded.
    long getSummarisedLines() const { return summarised; }
    QTreeWidget* getView() const { return tree; }
    // Opens the entry's file (by the desktop's handler) and puts "file:line"
    // on the clipboard; false when the entry names no file.
    bool openEntry(int index);

signals:
    // Emitted on every error line not yet seen in the current load.
    void errorAdded(int errorCount);

private:
    struct Kept {
        Entry entry;
        QTreeWidgetItem* item = nullptr;
        int load = -1; // the load in which it was last counted as an error
    };
    using Group = std::list<Kept>;

    void onItemActivated(QTreeWidgetItem* item, int column);
    Group& groupOf(LogSeverity severity) { return groups[static_cast<int>(severity)]; }
    // The index in the view just past the group's last entry.
    int endOfGroup(LogSeverity severity) const;
    void dropOldest();
    void showSummary();

    QTreeWidget* tree = nullptr;
    // By severity; the view shows errors, then warnings, then information.
    Group groups[3];
    std::unordered_map<std::string, Group::iterator> byText;
    QTreeWidgetItem* summary = nullptr;
    long summarised = 0;
    int errors = 0;
    int load = 0;
};

} // namespace Kavren
