#pragma once

#include <QDockWidget>
#include <string>

class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QGLViewer;

namespace Kavren {

// Dock that edits the viewer's camera, saves and restores it in
// ./data/camera.ini and records an orbit as numbered PNG images.
class QGLCameraWidget : public QDockWidget {
    Q_OBJECT
public:
    QGLCameraWidget(const std::string& name, QGLViewer* viewer);

    QDoubleSpinBox* positionBox(int i) const { return positionBoxes[i]; }
    QDoubleSpinBox* orientationBox(int i) const { return orientationBoxes[i]; }
    QDoubleSpinBox* getFieldOfView() const { return fieldOfViewBox; }
    QDoubleSpinBox* axisBox(int i) const { return axisBoxes[i]; }
    QSpinBox* getFps() const { return fpsBox; }
    QSpinBox* getVideoLength() const { return videoLengthBox; }
    // Orbit images written by the last recording.
    int getImagesWritten() const { return lastImageCount; }

public slots:
    void updateCamera();
    void loadFromCamera();
    void saveStateCamera();
    void loadStateCamera();
    void applyVideoScreenShot();

protected:
    // Shown again after the camera moved, the boxes would show old values.
    void showEvent(QShowEvent* event) override;

private:
    QDoubleSpinBox* decimalBox(int decimals, double minimum, double maximum, double step);

    QGridLayout* layout = nullptr;
    QWidget* content = nullptr;
    QDoubleSpinBox* positionBoxes[3] = {};
    QDoubleSpinBox* orientationBoxes[4] = {};
    QDoubleSpinBox* fieldOfViewBox = nullptr;
    QDoubleSpinBox* axisBoxes[3] = {};
    QSpinBox* fpsBox = nullptr;
    QSpinBox* videoLengthBox = nullptr;
    std::string name;
    QGLViewer* viewer = nullptr;
    int lastImageCount = 0;
    // An orbit owns the camera while it records: nothing else moves it or
    // starts a second recording inside the first.
    bool recording = false;
};

} // namespace Kavren
