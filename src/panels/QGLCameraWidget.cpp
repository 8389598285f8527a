#include <GL/glew.h>

#include <QGLViewer/qglviewer.h>

#include "panels/QGLCameraWidget.h"

#include "scene/SceneRegistry.h"
#include "scene/Scene.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGLViewer/camera.h>
#include <QGLViewer/manipulatedCameraFrame.h>
#include <QGridLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <iostream>

#include "gpu/ImageFiles.h"
#include "panels/Dialogs.h"
#include "platform/Files.h"
#include "render/CameraFile.h"
#include "render/Orbit.h"

namespace Kavren {

namespace {
// In the data folder, which the command line may have moved.
std::string cameraFilePath() { return Platform::dataFolder() + "camera.ini"; }
} // namespace

QGLCameraWidget::QGLCameraWidget(const std::string& dockName, QGLViewer* cameraViewer)
    : QDockWidget(QString::fromStdString(dockName))
    , name(dockName)
    , viewer(cameraViewer)
{
    layout = new QGridLayout();
    const char* positionLabels[3] = {"x:", "y:", "z:"};
    const char* orientationLabels[4] = {"w:", "i:", "j:", "k:"};
    for (int i = 0; i < 3; ++i)
        layout->addWidget(new QLabel(positionLabels[i]), i, 0);
    for (int i = 0; i < 4; ++i)
        layout->addWidget(new QLabel(orientationLabels[i]), 3 + i, 0);
    layout->addWidget(new QLabel("Field of View:"), 7, 0);
    for (int i = 0; i < 3; ++i) {
        positionBoxes[i] = decimalBox(5, -1000.0, 1000.0, 0.01);
        layout->addWidget(positionBoxes[i], i, 1);
    }
    for (int i = 0; i < 4; ++i) {
        orientationBoxes[i] = decimalBox(5, -1000.0, 1000.0, 0.01);
        layout->addWidget(orientationBoxes[i], 3 + i, 1);
    }
    fieldOfViewBox = decimalBox(2, 0.0, 99.99, 0.01);
    layout->addWidget(fieldOfViewBox, 7, 1);

    auto* fromCamera = new QPushButton("Load From Current Camera");
    auto* save = new QPushButton("saveCameraToFile");
    auto* load = new QPushButton("loadCameraFromFile");
    layout->addWidget(fromCamera, 8, 0);
    layout->addWidget(save, 9, 0);
    layout->addWidget(load, 10, 0);
    layout->addWidget(new QLabel("Rotation Axis:"), 11, 0);
    for (int i = 0; i < 3; ++i) {
        axisBoxes[i] = decimalBox(2, 0.0, 99.99, 1.0);
        layout->addWidget(axisBoxes[i], 12, i);
    }
    axisBoxes[1]->setValue(1.0);
    layout->addWidget(new QLabel("fps:"), 13, 0);
    fpsBox = new QSpinBox();
    fpsBox->setValue(25);
    layout->addWidget(fpsBox, 13, 1);
    layout->addWidget(new QLabel("video length:"), 14, 0);
    videoLengthBox = new QSpinBox();
    videoLengthBox->setValue(10);
    layout->addWidget(videoLengthBox, 14, 1);
    auto* record = new QPushButton("videoshot");
    layout->addWidget(record, 15, 0);

    connect(fromCamera, &QPushButton::clicked, this, &QGLCameraWidget::loadFromCamera);
    connect(save, &QPushButton::clicked, this, &QGLCameraWidget::saveStateCamera);
    connect(load, &QPushButton::clicked, this, &QGLCameraWidget::loadStateCamera);
    connect(record, &QPushButton::clicked, this, &QGLCameraWidget::applyVideoScreenShot);

    auto* column = new QVBoxLayout();
    column->addLayout(layout);
    column->addStretch(0);
    content = new QWidget();
    content->setLayout(column);
    setWidget(content);

    loadFromCamera();

    for (QDoubleSpinBox* box : positionBoxes)
        connect(box, &QDoubleSpinBox::editingFinished, this, &QGLCameraWidget::updateCamera);
    for (QDoubleSpinBox* box : orientationBoxes)
        connect(box, &QDoubleSpinBox::editingFinished, this, &QGLCameraWidget::updateCamera);
    connect(fieldOfViewBox, &QDoubleSpinBox::editingFinished, this, &QGLCameraWidget::updateCamera);
}

QDoubleSpinBox* QGLCameraWidget::decimalBox(int decimals, double minimum, double maximum, double step)
{
    auto* box = new QDoubleSpinBox();
    box->setDecimals(decimals);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    return box;
}

void QGLCameraWidget::updateCamera()
{
    if (!viewer || recording)
        return;
    qglviewer::Camera* camera = viewer->camera();
    // A field of view of 0 is no projection and a zero quaternion no
    // rotation (both come from unreadable camera files): keep the camera's
    // own value for those so it stays usable.
    const float fov = static_cast<float>(fieldOfViewBox->value());
    if (fov > 0.0f)
        camera->setFieldOfView(fov);
    const qglviewer::Quaternion q(orientationBoxes[0]->value(), orientationBoxes[1]->value(),
                                  orientationBoxes[2]->value(), orientationBoxes[3]->value());
    if (q[0] != 0.0 || q[1] != 0.0 || q[2] != 0.0 || q[3] != 0.0)
        camera->setOrientation(q);
    camera->setPosition(qglviewer::Vec(static_cast<float>(positionBoxes[0]->value()),
                                       static_cast<float>(positionBoxes[1]->value()),
                                       static_cast<float>(positionBoxes[2]->value())));
    viewer->update();
}

void QGLCameraWidget::showEvent(QShowEvent* event)
{
    QDockWidget::showEvent(event);
    loadFromCamera();
}

void QGLCameraWidget::loadFromCamera()
{
    if (!viewer)
        return;
    const qglviewer::Camera* camera = viewer->camera();
    const qglviewer::Vec position = camera->position();
    const qglviewer::Quaternion orientation = camera->orientation();
    for (int i = 0; i < 3; ++i)
        positionBoxes[i]->setValue(position[i]);
    for (int i = 0; i < 4; ++i)
        orientationBoxes[i]->setValue(orientation[i]);
    fieldOfViewBox->setValue(camera->fieldOfView());
}

void QGLCameraWidget::saveStateCamera()
{
    loadFromCamera();
    CameraState state;
    for (int i = 0; i < 3; ++i)
        state.position[i] = positionBoxes[i]->value();
    for (int i = 0; i < 4; ++i)
        state.orientation[i] = orientationBoxes[i]->value();
    state.fieldOfView = fieldOfViewBox->value();
    // The camera's own values, not the boxes' rounded ones: a restored view
    // is the saved view, pixel for pixel.
    if (viewer)
        state = cameraStateOf(*viewer->camera());
    std::string error;
    if (!writeCameraFile(cameraFilePath(), state, error))
        std::cerr << error << std::endl;
}

void QGLCameraWidget::loadStateCamera()
{
    if (recording)
        return;
    // A file that is not a camera file leaves the camera as it is.
    CameraState state;
    std::string error;
    if (!readCameraFile(cameraFilePath(), state, error)) {
        std::cerr << "loadCameraFromFile: " << error << std::endl;
        return;
    }
    for (int i = 0; i < 3; ++i)
        positionBoxes[i]->setValue(state.position[i]);
    for (int i = 0; i < 4; ++i)
        orientationBoxes[i]->setValue(state.orientation[i]);
    fieldOfViewBox->setValue(state.fieldOfView);
    if (!viewer)
        return;
    // The file's values as they are; the boxes show them rounded.
    applyCameraState(state, *viewer->camera());
    loadFromCamera();
    viewer->update();
}

void QGLCameraWidget::applyVideoScreenShot()
{
    if (recording)
        return;
    lastImageCount = 0;
    // The dialog starts in the default folder, which a fresh working
    // directory does not have yet.
    QDir().mkpath("./savedata");
    const QString directory = Dialogs::askExistingDirectory(viewer, "Choose dir for screens", "./savedata");
    if (directory.isEmpty() || !viewer)
        return;
    // The viewer library would open a modal box for a path it cannot write;
    // check up front and say so on the error stream instead.
    const QFileInfo target(directory);
    if (!target.isDir() || !target.isWritable()) {
        std::cerr << "cannot write orbit images into " << directory.toStdString() << std::endl;
        return;
    }
    std::cout << "screen shot animation" << std::endl;

    const int frames = fpsBox->value() * videoLengthBox->value();
    QString prefix;
    if (Scene* scene = SceneRegistry::instance().current())
        // Scenes of "&addMesh" are named by the mesh's whole path: name the
        // images after the file so they still land in the chosen directory.
        prefix = QFileInfo(QString::fromStdString(scene->name())).fileName();

    // The orbit owns the camera until it ends: the panel's controls are off
    // and the progress dialog blocks every window of the application (the
    // viewer's mouse included); afterwards the camera is put back exactly.
    recording = true;
    content->setEnabled(false);
    qglviewer::Camera* camera = viewer->camera();
    const qglviewer::Vec startPosition = camera->position();
    const qglviewer::Quaternion startOrientation = camera->orientation();

    viewer->setSnapshotFormat("PNG");
    QProgressDialog progress("Recording orbit images...", "Cancel", 0, frames, viewer);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    for (int i = 0; i < frames; ++i) {
        if (progress.wasCanceled())
            break;
        orbitStep(*camera,
                  qglviewer::Vec(static_cast<float>(axisBoxes[0]->value()), static_cast<float>(axisBoxes[1]->value()),
                                 static_cast<float>(axisBoxes[2]->value())),
                  frames);
        // Joined, not substituted: a scene or folder name may hold "%1".
        const QString file = directory + "/" + prefix + QString::fromStdString(orbitImageNumber(i)) + ".png";
        // grabFramebuffer draws the frame synchronously and returns it; an
        // existing image of an earlier orbit is replaced.
        const QImage image = viewer->grabFramebuffer();
        if (!writePngImage(file.toLocal8Bit().toStdString(), image)) {
            std::cerr << "cannot write " << file.toStdString() << std::endl;
            break;
        }
        ++lastImageCount;
        progress.setValue(i + 1);
    }
    camera->setPosition(startPosition);
    camera->setOrientation(startOrientation);
    content->setEnabled(true);
    recording = false;
    viewer->update();
}

} // namespace Kavren
