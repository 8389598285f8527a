#pragma once

// "pixel history": for one pinned pixel, the value of every texture the
// current pipeline reads or writes, pass by pass in pipeline order, read
// again after every drawn frame. The pixel is pinned in the viewer or in a
// texture viewer (Shift + click) as a place on the picture, so textures of
// any size are read at the texel under it.

#include <QDockWidget>
#include <QPointF>
#include <string>
#include <vector>

class QLabel;
class QTableWidget;

namespace Kavren {

class Pipeline;

struct PixelHistoryRow {
    std::string pass;
    bool written = false; // else read
    std::string binding;  // the input's binding name (reads only)
    std::string texture;
    int x = -1;
    int y = -1; // from the bottom row, as GL counts
    bool readable = false;
    float rgba[4] = {0, 0, 0, 0};
};

// The rows for a place (u, v in [0, 1), v from the bottom) on the picture.
std::vector<PixelHistoryRow> pixelHistory(const Pipeline& pipeline, const QPointF& place);

class QTPixelHistoryWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit QTPixelHistoryWidget(QWidget* parent = nullptr);

    // The viewer's pixel (x, y from the top) of a viewer of that size.
    void pinViewerPixel(int x, int y, int viewerWidth, int viewerHeight);
    // A texel of a texture (y from the bottom row).
    void pinTexel(const std::string& texture, int x, int y, int width, int height);
    bool isPinned() const { return pinned; }
    QPointF getPlace() const { return pinnedPlace; }

    // Reads every row again; false without a pinned pixel or a pipeline.
    bool refresh();
    const std::vector<PixelHistoryRow>& getRows() const { return shownRows; }
    QTableWidget* getTable() const { return tableWidget; }
    QLabel* getHeading() const { return headingLabel; }

private:
    bool pinned = false;
    QPointF pinnedPlace;
    QString pinnedFrom;
    std::vector<PixelHistoryRow> shownRows;
    QLabel* headingLabel = nullptr;
    QTableWidget* tableWidget = nullptr;
};

} // namespace Kavren
