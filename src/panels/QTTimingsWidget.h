#pragma once

#include <QDockWidget>

class QLabel;
class QTableWidget;
class QTimer;

namespace Kavren {

class QTSparkline;
struct Summary;

// The "Timings" dock: what each pass of the current pipeline costs (median of
// the last 60 frames with its 95 % interval), its share of the frame, the
// total and a sparkline of the frame times. Timer queries run while it is
// shown, on drivers whose queries cover a whole pass (the only ones whose
// GPU column it shows).
class QTTimingsWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit QTTimingsWidget(QWidget* parent = nullptr);

    QTableWidget* getTable() const { return rows; }
    QLabel* getTotalLabel() const { return total; }
    QLabel* getGpuNote() const { return note; }
    // Reads the figures again (every 250 ms while shown).
    void refresh();
    static QString withInterval(const Summary& summary);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void askForGpuTimes();

    QTableWidget* rows = nullptr;
    QLabel* total = nullptr;
    QLabel* note = nullptr;
    QTSparkline* sparkline = nullptr;
    QTimer* timer = nullptr;
    int gpuCovers = -1; // unknown until asked with a context
};

} // namespace Kavren
