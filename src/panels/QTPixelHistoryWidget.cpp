/*
 * Lists, for one pinned place on the picture, the texel that each pass of the current pipeline
 * reads or writes there. The two pin methods turn a pixel or texel into a fraction of the picture,
 * which lets textures of different sizes be read at the same place. refresh() collects the rows
 * through pixelHistory() under a GL context and then fills the table. It runs on each pin and,
 * once something is pinned, again with the drawn frames.
 */
#include <GL/glew.h>

#include "panels/QTPixelHistoryWidget.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "panels/FrameFollower.h"
#include "panels/QTTextureViewer.h"
#include "platform/GLContext.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

namespace Kavren {

namespace {

int texelOf(double place, int size)
{
    // A place of 0.5 in 4 texels gives 2; a place of 1.0 would give 4 and is clamped to the last
    // texel, 3.
    const int texel = static_cast<int>(std::floor(place * size));
    return std::min(size - 1, std::max(0, texel));
}

} // namespace

// All rows are read in one go, so a texture written by two passes shows the same value in both
// rows, not its state after each pass.
std::vector<PixelHistoryRow> pixelHistory(const Pipeline& pipeline, const QPointF& place)
{
    std::vector<PixelHistoryRow> rows;
    auto add = [&](const std::string& pass, bool written, const std::string& binding, const std::string& texture) {
        PixelHistoryRow row;
        row.pass = pass;
        row.written = written;
        row.binding = binding;
        row.texture = texture;
        // An unknown texture keeps x at -1 and readable false, which refresh() shows as an empty
        // texel cell and "not readable".
        if (Texture* t = TextureRegistry::instance().find(texture)) {
            row.x = texelOf(place.x(), t->width());
            row.y = texelOf(place.y(), t->height());
            row.readable = readTexel(*t, row.x, row.y, row.rgba);
        }
        rows.push_back(row);
    };
    auto addPass = [&](const BasePass* pass) {
        if (!pass)
            return;
        // Program and pass are matched by name; a pass without a registered program adds no rows.
        const GpuProgram* program = GpuProgramRegistry::instance().find(pass->name());
        if (!program)
            return;
        for (const auto& input : program->getInputTextures())
            if (!input.first.empty() && !input.second.empty())
                add(pass->name(), false, input.first, input.second);
        for (const std::string& output : program->getOutputs())
            add(pass->name(), true, std::string(), output);
    };
    for (const Effect* effect : pipeline.effects())
        if (effect)
            for (const BasePass* pass : effect->passes())
                addPass(pass);
    addPass(pipeline.finalPass());
    return rows;
}

QTPixelHistoryWidget::QTPixelHistoryWidget(QWidget* parent)
    : QDockWidget(tr("pixel history"), parent)
{
    setObjectName("pixelHistory");
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    headingLabel = new QLabel(tr("Shift + click in the viewer or a texture viewer pins a pixel"), content);
    headingLabel->setObjectName("pinned");
    headingLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tableWidget = new QTableWidget(0, 8, content);
    tableWidget->setHorizontalHeaderLabels({tr("pass"), tr(""), tr("texture"), tr("texel"), "R", "G", "B", "A"});
    tableWidget->verticalHeader()->hide();
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    column->addWidget(headingLabel);
    column->addWidget(tableWidget);
    setWidget(content);
    resize(640, 360);

    // Read again once per drawn frame.
    new FrameFollower(this, [this] {
        // Before the first pin the heading keeps its hint and nothing is read.
        if (pinned)
            refresh();
    });
}

void QTPixelHistoryWidget::pinViewerPixel(int x, int y, int viewerWidth, int viewerHeight)
{
    if (viewerWidth <= 0 || viewerHeight <= 0)
        return;
    pinned = true;
    // The final quad spreads every texture over the whole viewer.
    pinnedPlace = QPointF((x + 0.5) / viewerWidth, (viewerHeight - 1 - y + 0.5) / viewerHeight);
    pinnedFrom = tr("viewer pixel %1, %2").arg(x).arg(y);
    refresh();
}

void QTPixelHistoryWidget::pinTexel(const std::string& texture, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height)
        return;
    pinned = true;
    // The centre survives the way back through texelOf(): texel 2 of 8 becomes 0.3125, then 2.5,
    // then 2 again.
    pinnedPlace = QPointF((x + 0.5) / width, (y + 0.5) / height);
    pinnedFrom = tr("%1 texel %2, %3").arg(QString::fromStdString(texture)).arg(x).arg(y);
    refresh();
}

bool QTPixelHistoryWidget::refresh()
{
    const Pipeline* pipeline = PipelineRegistry::instance().current();
    if (!pinned || !pipeline) {
        // The pin itself is kept, so the rows return once there is a current pipeline again.
        shownRows.clear();
        tableWidget->setRowCount(0);
        return false;
    }
    {
        // The context is needed only for reading the texels, not for the table. If it is invalid,
        // the earlier rows stay in place.
        Platform::ScopedGLContext context;
        if (!context.isValid())
            return false;
        shownRows = pixelHistory(*pipeline, pinnedPlace);
    }
    headingLabel->setText(QString::fromStdString(pipeline->name()) + ": " + pinnedFrom);
    tableWidget->setRowCount(static_cast<int>(shownRows.size()));
    for (int r = 0; r < static_cast<int>(shownRows.size()); ++r) {
        const PixelHistoryRow& row = shownRows[static_cast<std::size_t>(r)];
        const QString role = row.written ? tr("writes") : tr("reads ") + QString::fromStdString(row.binding);
        QStringList cells = {QString::fromStdString(row.pass), role, QString::fromStdString(row.texture),
                             row.x < 0 ? QString() : QString("%1, %2").arg(row.x).arg(row.y)};
        // Only the R column carries the "not readable" note; the other three stay empty.
        for (int c = 0; c < 4; ++c)
            cells << (row.readable ? exactFloatText(row.rgba[c]) : (c == 0 ? tr("not readable") : QString()));
        for (int c = 0; c < cells.size(); ++c) {
            // Cells are created once and reused on later frames; the table owns them and deletes
            // those of rows that setRowCount() removes.
            QTableWidgetItem* item = tableWidget->item(r, c);
            if (!item) {
                item = new QTableWidgetItem();
                tableWidget->setItem(r, c, item);
            }
            item->setText(cells[c]);
        }
    }
    return true;
}

} // namespace Kavren
