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

class QTCompareView;

// The "Compare" dock: two textures, the final images of two pipelines for
// the same frame and camera, or one texture as each of two pipelines leaves
// it, in one view with a draggable wipe line, as their absolute difference
// times a scale, or as false-colour maps of |A - B|, A - B and FLIP. The
// figures are kavren-render's: RMSE, PSNR, SSIM and FLIP of the first
// channel (where occlusion textures keep their visibility) over the pixels
// the measuring pipeline's G-buffer marks as geometry, or over all pixels
// when chosen (or when no G-buffer of the pictures' size is there).
class QTCompareWidget : public QDockWidget {
    Q_OBJECT
public:
    // Draws one frame of the named pipeline and returns the viewer's picture.
    using PipelineRenderer = std::function<QImage(const std::string& pipeline)>;

    explicit QTCompareWidget(QWidget* parent = nullptr);
    void setPipelineRenderer(PipelineRenderer renderer) { render = std::move(renderer); }

    // Sources are "texture: NAME" or "pipeline: NAME"; fills the lists from
    // the registries, and the texture read after each pipeline.
    void fillSources();
    void setSources(const QString& first, const QString& second);
    // The texture read after a pipeline source renders its frame; empty:
    // the viewer's picture.
    void setPipelineTexture(const QString& texture);
    // Figures over every pixel instead of the geometry's.
    void setAllPixels(bool all);
    // Reads both sources again and shows them; false when one is missing or
    // the sizes differ.
    bool compare(const QString& sourceA, const QString& sourceB);
    bool compareChosen();

    enum Mode { Wipe = 0, Difference = 1, AbsoluteMap = 2, SignedMap = 3, FlipMap = 4 };
    void setMode(Mode mode);
    void setScale(double scale);
    // Wipe position as a fraction of the width: A left of it, B right.
    void setWipe(double fraction);
    double getWipe() const { return wipeAt; }
    // The picture as shown (before the view's zoom).
    QImage composed() const;
    double getRmse() const { return rmseValue; }
    double getPsnr() const { return psnrValue; }
    double getSsim() const { return ssimValue; }
    double getFlip() const { return flipValue; }
    // Pixels the figures counted, and whether only the geometry's.
    std::size_t getPixels() const { return pixelCount; }
    bool getGeometryOnly() const { return masked; }
    QLabel* getFigures() const { return figuresLabel; }

private:
    // The image and, when it has one of the same size, the geometry mask of
    // the pipeline that measured it (rows top first); a message on failure.
    bool read(const QString& source, ComparedImage& image, std::vector<unsigned char>& mask, QString& problem);
    void recompose();

    PipelineRenderer render;
    ComparedImage a;
    ComparedImage b;
    double wipeAt = 0.5;
    double rmseValue = -1.0;
    double psnrValue = -1.0;
    double ssimValue = -1.0;
    double flipValue = -1.0;
    std::size_t pixelCount = 0;
    bool masked = false;
    std::vector<unsigned char> mask;
    std::vector<float> flipValues;
    QComboBox* sourceA = nullptr;
    QComboBox* sourceB = nullptr;
    QComboBox* textureBox = nullptr;
    QComboBox* pixelsBox = nullptr;
    QComboBox* modeBox = nullptr;
    QDoubleSpinBox* scaleBox = nullptr;
    QLabel* figuresLabel = nullptr;
    QTCompareView* view = nullptr;
    QImage shown;

    friend class QTCompareView;
};

} // namespace Kavren
