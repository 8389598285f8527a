/*
 * Carries a camera between an INI file, a plain CameraState and the live viewer camera. One key
 * index from 0 to 7 selects the name, the range, the decimals and the field, so reading and
 * writing go through the same table. Reading checks every key into a local state before handing it
 * out, and failures come back as false with a text in error. Applying a state or a model file's
 * camera skips or replaces values that would leave the viewer camera unusable.
 */
#include "render/CameraFile.h"

#include "platform/Files.h"
#include "platform/Numbers.h"
#include "scene/FileCamera.h"

#include <QGLViewer/camera.h>
#include <QSettings>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace Kavren {

// The order is fixed by fieldOf and the tests for key 7: 0 to 2 are the position, 3 to 6 the
// orientation, 7 the field of view. Moving a name would silently store it in another field.
const char* const cameraFileKeys[8] = {"x", "y", "z", "w", "i", "j", "k", "fieldView"};

double cameraFileMinimum(int key) { return key == 7 ? 0.0 : -1000.0; }
double cameraFileMaximum(int key) { return key == 7 ? 99.99 : 1000.0; }
int cameraFileDecimals(int key) { return key == 7 ? 2 : 5; }

namespace {

// Key 5, "j", gives orientation[2]. The key is not checked here; callers loop over 0 to 7.
double* fieldOf(CameraState& state, int key)
{
    return key < 3 ? &state.position[key] : key < 7 ? &state.orientation[key - 3] : &state.fieldOfView;
}

double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace

bool readCameraFile(const std::string& path, CameraState& state, std::string& error)
{
    // A pipe would block the settings reader, a folder reads as nothing.
    struct stat info;
    // The stream is opened only after stat has shown a regular file, since opening a pipe could
    // itself wait. The check is needed because QSettings does not report a missing file as an
    // error.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !std::ifstream(path)) {
        error = path + ": no readable camera file";
        return false;
    }
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        error = path + ": not a camera file (INI)";
        return false;
    }
    // Filled key by key and copied to state only at the end, so a bad eighth key cannot leave a
    // half-changed camera.
    CameraState read;
    for (int key = 0; key < 8; ++key) {
        const QVariant stored = settings.value(cameraFileKeys[key]);
        // QSettings turns an unquoted value with commas into a string list, so "1,5" is no String
        // here, leaves text empty and is refused as not a number.
        const std::string text = stored.type() == QVariant::String ? stored.toString().toStdString() : std::string();
        double value = 0.0;
        // The finite test has to precede the range test: a NaN compares false with both bounds and
        // would slip through.
        if (text.empty() || Platform::parseDouble(text.c_str(), value) != static_cast<int>(text.size()) ||
            !std::isfinite(value)) {
            error = path + ": " + cameraFileKeys[key] + (stored.isValid() ? " is not a number" : " is missing");
            return false;
        }
        // The range as the dock's boxes see it; the value kept as written.
        if (rounded(value, cameraFileDecimals(key)) < cameraFileMinimum(key) ||
            rounded(value, cameraFileDecimals(key)) > cameraFileMaximum(key)) {
            error = path + ": " + cameraFileKeys[key] + "=" + text + " is outside " +
                    QString::number(cameraFileMinimum(key)).toStdString() + " … " +
                    QString::number(cameraFileMaximum(key)).toStdString();
            return false;
        }
        *fieldOf(read, key) = value;
    }
    state = read;
    return true;
}

bool writeCameraFile(const std::string& path, const CameraState& state, std::string& error)
{
    // A folder or a pipe in the file's place is no file to replace.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = "cannot write " + path;
        return false;
    }
    // The lambda writes only to the temporary path it is given; its result says whether that file
    // was written in full.
    const bool saved = Platform::saveFileAtomically(path, [&](const std::string& temporary) {
        QSettings settings(QString::fromStdString(temporary), QSettings::IniFormat);
        // fieldOf needs a state it may change, hence the copy.
        CameraState values = state;
        // Every digit a double needs (max_digits10): read back, the file
        // gives the same camera.
        for (int key = 0; key < 8; ++key)
            settings.setValue(cameraFileKeys[key],
                              QString::number(*fieldOf(values, key), 'g', std::numeric_limits<double>::max_digits10));
        // Without sync() the write could wait until the settings are destroyed, too late for
        // status() to report a failure.
        settings.sync();
        return settings.status() == QSettings::NoError;
    });
    if (!saved) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

CameraState cameraStateOf(const qglviewer::Camera& camera)
{
    CameraState state;
    const qglviewer::Vec position = camera.position();
    const qglviewer::Quaternion orientation = camera.orientation();
    for (int i = 0; i < 3; ++i)
        state.position[i] = position[i];
    for (int i = 0; i < 4; ++i)
        state.orientation[i] = orientation[i];
    state.fieldOfView = camera.fieldOfView();
    return state;
}

void applyCameraState(const CameraState& state, qglviewer::Camera& camera)
{
    if (state.fieldOfView > 0.0)
        camera.setFieldOfView(state.fieldOfView);
    const double* q = state.orientation;
    if (q[0] != 0.0 || q[1] != 0.0 || q[2] != 0.0 || q[3] != 0.0)
        camera.setOrientation(qglviewer::Quaternion(q[0], q[1], q[2], q[3]));
    camera.setPosition(qglviewer::Vec(state.position[0], state.position[1], state.position[2]));
}

// Builds a right-handed set of unit axes for the camera. Direction (0, 0, -1) with up (0, 1, 0)
// gives back (0, 0, 1) and right (1, 0, 0), which is the unrotated camera.
void applyFileCamera(const FileCamera& fileCamera, qglviewer::Camera& camera)
{
    // The camera looks along its -Z axis with +Y up.
    const Vec3f back = normalized(fileCamera.direction * -1.0f);
    // Takes away the part of up that lies along the view, leaving it perpendicular to back.
    Vec3f up = fileCamera.up - back * dot(fileCamera.up, back);
    // An up vector that is zero or parallel to the view leaves nothing to normalize. The Y axis
    // stands in, or X when the view itself runs close to Y.
    if (up.length() < 1e-6f)
        up = std::fabs(back.y) < 0.9f ? Vec3f(0.0f, 1.0f, 0.0f) : Vec3f(1.0f, 0.0f, 0.0f);
    up = normalized(up - back * dot(up, back));
    const Vec3f right = cross(up, back);
    qglviewer::Quaternion orientation;
    orientation.setFromRotatedBasis(qglviewer::Vec(right.x, right.y, right.z), qglviewer::Vec(up.x, up.y, up.z),
                                    qglviewer::Vec(back.x, back.y, back.z));
    camera.setOrientation(orientation);
    camera.setPosition(qglviewer::Vec(fileCamera.position.x, fileCamera.position.y, fileCamera.position.z));
    if (fileCamera.fieldOfView > 0.0f)
        camera.setFieldOfView(fileCamera.fieldOfView);
}

} // namespace Kavren
