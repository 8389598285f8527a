#pragma once

#include <QDockWidget>
#include <QImage>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace Kavren {

// An RGB float picture, rows top first, values as stored.
struct ComparedImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
};

// Root-mean-square error over every pixel's red, green and blue, and the
// peak signal-to-noise ratio in dB for a peak of 1 (infinite when equal).
// Pictures of different sizes have no figures (negative results).
double rootMeanSquareError(const ComparedImage& a, const ComparedImage& b);
double peakSignalToNoise(const ComparedImage& a, const ComparedImage& b);

class QTCompareView;

// The "Compare" dock: two textures, or the final images of two pipelines
// for the same frame and camera, in one view with a draggable wipe line or
// as their absolute difference times a scale, with RMSE and PSNR.
class QTCompareWidget : public QDockWidget {
    Q_OBJECT
public:
    // Draws one frame of the named pipeline and returns the viewer's picture.
    using PipelineRenderer = std::function<QImage(const std::string& pipeline)>;

    explicit QTCompareWidget(QWidget* parent = nullptr);
    void setPipelineRenderer(PipelineRenderer renderer) { render = std::move(renderer); }

    // Sources are "texture: NAME" or "pipeline: NAME"; fills the lists from
    // the registries.
    void fillSources();
    void setSources(const QString& first, const QString& second);
    // Reads both sources again and shows them; false when one is missing or
    // the sizes differ.
    bool compare(const QString& sourceA, const QString& sourceB);
    bool compareChosen();

    enum Mode { Wipe = 0, Difference = 1 };
    void setMode(Mode mode);
    void setScale(double scale);
    // Wipe position as a fraction of the width: A left of it, B right.
    void setWipe(double fraction);
    double wipe() const { return wipeAt; }
    // The picture as shown (before the view's zoom).
    QImage composed() const;
    double rmse() const { return rmseValue; }
    double psnr() const { return psnrValue; }
    double ssim() const { return ssimValue; }
    QLabel* figures() const { return figuresLabel; }

private:
    bool read(const QString& source, ComparedImage& image);
    void recompose();

    PipelineRenderer render;
    ComparedImage a;
    ComparedImage b;
    double wipeAt = 0.5;
    double rmseValue = -1.0;
    double psnrValue = -1.0;
    double ssimValue = -1.0;
    QComboBox* sourceA = nullptr;
    QComboBox* sourceB = nullptr;
    QComboBox* modeBox = nullptr;
    QDoubleSpinBox* scaleBox = nullptr;
    QLabel* figuresLabel = nullptr;
    QTCompareView* view = nullptr;
    QImage shown;

    friend class QTCompareView;
};

} // namespace Kavren
