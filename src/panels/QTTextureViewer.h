#pragma once

#include <QDockWidget>
#include <QImage>
#include <QPoint>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace Kavren {

// What the texture viewer shows of each texel.
enum class ViewerChannel { RGBA, R, G, B, A, Depth };

struct ChannelMapping {
    ViewerChannel channel = ViewerChannel::RGBA;
    float low = 0.0f;      // shown black
    float high = 1.0f;     // shown white (before exposure)
    float exposure = 0.0f; // stops: values are scaled by 2^exposure
};

// Smallest and largest finite value of the shown channels (the colour
// channels for RGBA); (0, 1) when there is none. Depth leaves out the
// background's 0.
void channelRange(const std::vector<float>& rgba, ViewerChannel channel, float& low, float& high);
// The 8-bit value a texel value is shown as: clamp((v - low) / (high - low)
// * 2^exposure, 0, 1) * 255, rounded.
int mappedByte(float value, const ChannelMapping& mapping);
// The texels as they are shown, top row first; RGBA shows red, green and
// blue, the other channels grey. "depth" is the fourth component, where the
// position texture keeps the distance in front of the camera.
QImage mapTexels(const std::vector<float>& rgba, int width, int height, const ChannelMapping& mapping);

class QTTextureView;

// A float as the probe writes it: nine significant digits, every float told
// apart.
QString exactFloatText(float value);

// A dock showing one registered texture live: channel, value range (auto or
// typed), exposure, zoom and pan with nearest-neighbour texels, a probe with
// the exact float values under the cursor, and "save as" PNG (8-bit after
// the shown mapping), PFM or OpenEXR (exact floats). It only reads the
// texture, after frames, so the pipeline renders exactly as without it.
class QTTextureViewer : public QDockWidget {
    Q_OBJECT
public:
    explicit QTTextureViewer(const std::string& textureName, QWidget* parent = nullptr);

    const std::string& getTextureName() const { return name; }
    // Reads the texture again and redraws; false when it is not registered
    // or holds no 2D image.
    bool refresh();

    ChannelMapping mapping() const;
    void setChannel(ViewerChannel channel);
    // Typed range (auto off) or auto range.
    void setRange(float low, float high);
    void setAutoRange(bool on);
    void setExposure(float stops);
    // Texel coordinates: x from the left, y from the bottom row (GL order).
    QString probe(int x, int y);
    QString probeText() const;
    // Pins the texel for the pixel history, as Shift + click does.
    void pin(int x, int y);
    // Zoom factor of the view (texels to screen pixels).
    void setZoom(double factor);
    double getZoom() const;
    // Writes by the file's extension: png, pfm or exr.
    bool saveAs(const QString& path);

    int getTexelWidth() const { return width; }
    int getTexelHeight() const { return height; }
    const std::vector<float>& getTexels() const { return values; }
    const QImage& getShownImage() const { return shown; }
    QWidget* getView() const;

public slots:
    void askSaveAs();

signals:
    // Shift + click on a texel (y from the bottom row).
    void texelPinned(const std::string& texture, int x, int y, int width, int height);

private:
    void remap();

    std::string name;
    int width = 0;
    int height = 0;
    std::vector<float> values;
    QImage shown;
    bool probed = false;
    QPoint probedTexel;
    QComboBox* channelBox = nullptr;
    QCheckBox* autoBox = nullptr;
    QDoubleSpinBox* lowBox = nullptr;
    QDoubleSpinBox* highBox = nullptr;
    QDoubleSpinBox* exposureBox = nullptr;
    QLabel* probeLabel = nullptr;
    QPushButton* saveButton = nullptr;
    QTTextureView* imageView = nullptr;
};

} // namespace Kavren
