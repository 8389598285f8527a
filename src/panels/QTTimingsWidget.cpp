/*
 * Polls the shared PassTimings record and turns it into a table, a summary line, a note about GPU
 * times and a small graph. Showing the dock turns GPU timer queries on where the driver's queries
 * cover a whole pass, starts the polling timer and fills the figures once; hiding it stops both.
 * Each refresh rewrites the texts from the current record and schedules a repaint of the graph,
 * which reads the frame history itself when it paints. A three-state flag, unknown, no or yes,
 * remembers what the driver can measure and decides both the GPU column and the note.
 */
#include <GL/glew.h>

#include "panels/QTTimingsWidget.h"

#include "platform/GLContext.h"
#include "render/PassTimings.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace Kavren {

// Frame times of the last frames as a line, newest at the right.
class QTSparkline : public QWidget {
public:
    explicit QTSparkline(QWidget* parent)
        : QWidget(parent)
    {
        setMinimumHeight(40);
    }

protected:
    // Leaves just the background when there are fewer than two frames, since a line needs two
    // points.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(250, 250, 250));
        const std::deque<double>& values = PassTimings::instance().getFrameHistory();
        if (values.size() < 2)
            return;
        // The small floor keeps the division by top defined when every recorded time is zero.
        const double top = std::max(1e-6, *std::max_element(values.begin(), values.end()));
        // One window of frames spans the width less a 2 pixel margin on each side: at 240 pixels
        // and a window of 60, 236 / 59 gives 4 pixels per frame.
        const double step = double(width() - 4) / double(PassTimings::window - 1);
        // A history that is not yet full starts further right, so the newest frame stays at the
        // right margin. With 20 of 60 frames and a step of 4, the line starts at 40 * 4 + 2 = 162
        // and ends at 162 + 19 * 4 = 238.
        const double offset = double(PassTimings::window - values.size()) * step + 2.0;
        QPolygonF line;
        for (std::size_t i = 0; i < values.size(); ++i)
            line << QPointF(offset + double(i) * step, height() - 3 - (height() - 6) * values[i] / top);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(30, 100, 180), 1.5));
        painter.drawPolyline(line);
        painter.setPen(Qt::darkGray);
        painter.drawText(rect().adjusted(4, 2, -4, -2), Qt::AlignTop | Qt::AlignRight,
                         QString("max %1 ms").arg(top, 0, 'f', 1));
    }
};

// "12.34 [12.01, 12.70]": the median and its 95 % interval, from order
// statistics of the window (with fewer than six frames, its min and max).
QString QTTimingsWidget::withInterval(const Summary& s)
{
    return QString("%1 [%2, %3]").arg(s.median, 0, 'f', 2).arg(s.ci95Low, 0, 'f', 2).arg(s.ci95High, 0, 'f', 2);
}

QTTimingsWidget::QTTimingsWidget(QWidget* parent)
    : QDockWidget(tr("Timings"), parent)
{
    setObjectName("Timings");
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    rows = new QTableWidget(0, 4, content);
    rows->setHorizontalHeaderLabels({tr("pass"), tr("median ms [95 % CI]"), tr("share"), tr("GPU ms")});
    rows->verticalHeader()->hide();
    rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rows->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(rows);
    total = new QLabel(content);
    total->setObjectName("total");
    layout->addWidget(total);
    note = new QLabel(content);
    note->setObjectName("gpuNote");
    note->setWordWrap(true);
    layout->addWidget(note);
    sparkline = new QTSparkline(content);
    layout->addWidget(sparkline);
    setWidget(content);
    timer = new QTimer(this);
    // The interval is set here, but ticking starts in showEvent, so a dock that is not shown does
    // no polling.
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, &QTTimingsWidget::refresh);
}

void QTTimingsWidget::showEvent(QShowEvent* event)
{
    QDockWidget::showEvent(event);
    // Comes before refresh, so that the first figures already know whether the GPU column applies.
    askForGpuTimes();
    timer->start();
    refresh();
}

// Queries are issued only where their results are shown: a driver whose
// timer queries leave out part of each pass gets none.
void QTTimingsWidget::askForGpuTimes()
{
    // The answer is asked for once and then kept. Without a valid context it stays -1, and refresh
    // tries again on a later tick.
    if (gpuCovers < 0) {
        Platform::ScopedGLContext context;
        if (context.isValid())
            gpuCovers = PassTimings::gpuTimeCoversPass() ? 1 : 0;
    }
    if (gpuCovers == 1 && !PassTimings::instance().getGpuQueries())
        PassTimings::instance().setGpuQueries(true);
}

void QTTimingsWidget::hideEvent(QHideEvent* event)
{
    QDockWidget::hideEvent(event);
    timer->stop();
    // gpuCovers is kept, so showing the dock again turns the queries back on without asking the
    // driver anew.
    PassTimings::instance().setGpuQueries(false);
}

void QTTimingsWidget::refresh()
{
    if (gpuCovers < 0 && isVisible())
        askForGpuTimes();
    const PassTimings& timings = PassTimings::instance();
    const std::vector<PassTiming> passes = timings.passes();
    const double frame = timings.frameMedian();
    // Reads the setting back instead of assuming that setGpuQueries took effect; the note below
    // treats a setting still off as a driver without timer queries.
    const bool showGpu = gpuCovers == 1 && timings.getGpuQueries();
    rows->setColumnHidden(3, !showGpu);
    rows->setRowCount(static_cast<int>(passes.size()));
    // Items are created once per cell and then rewritten, which keeps a tick cheap. The table owns
    // them and deletes those of rows that setRowCount removes.
    auto cell = [this](int row, int column, const QString& text, bool right) {
        QTableWidgetItem* item = rows->item(row, column);
        if (!item) {
            item = new QTableWidgetItem;
            rows->setItem(row, column, item);
        }
        item->setText(text);
        item->setTextAlignment(right ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    };
    for (int i = 0; i < static_cast<int>(passes.size()); ++i) {
        const PassTiming& pass = passes[static_cast<std::size_t>(i)];
        cell(i, 0, QString::fromStdString(pass.name), false);
        cell(i, 1, withInterval(pass.cpu), true);
        // A pass of 2.5 ms in a 10 ms frame shows 25.0 %; a frame median of zero shows a dash in
        // place of a division by zero.
        cell(i, 2, frame > 0.0 ? QString("%1 %").arg(100.0 * pass.medianMs / frame, 0, 'f', 1) : QString("-"), true);
        // A negative GPU time stands for no measurement.
        cell(i, 3, pass.gpuMs >= 0.0 ? QString::number(pass.gpuMs, 'f', 2) : QString("-"), true);
    }
    if (timings.getRecordedFrames() == 0 || passes.empty())
        total->setText(tr("No pipeline frames yet."));
    else
        total->setText(tr("%1: passes %2 ms of a %3 ms frame (medians of the last %4 frames)")
                           .arg(QString::fromStdString(timings.getPipelineName()))
                           .arg(timings.stagesMedian(), 0, 'f', 2)
                           .arg(withInterval(timings.frameSummary()))
                           .arg(std::min<int>(timings.getRecordedFrames(), int(PassTimings::window))));
    if (gpuCovers == 0)
        note->setText(tr("GPU time is partial on this driver: its timer queries stamp only the rasteriser "
                         "threads, not vertex shading and binning, so only the end-to-end times are shown."));
    else if (gpuCovers == 1 && !timings.getGpuQueries())
        note->setText(tr("GPU time: this driver has no timer queries."));
    else
        note->setText(QString());
    note->setVisible(!note->text().isEmpty());
    sparkline->update();
}

} // namespace Kavren
