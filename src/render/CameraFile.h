#pragma once

// The camera file ("camera.ini", INI through QSettings): position "x", "y",
// "z", orientation "w", "i", "j", "k" (libQGLViewer's q[0] … q[3], q[3] the
// scalar part) and "fieldView" in radians. The camera dock and kavren-render
// read and write it through these functions only, so a file means one camera
// in both.

#include <string>

namespace qglviewer {
class Camera;
}

namespace Kavren {

struct CameraState {
    double position[3] = {0.0, 0.0, 0.0};
    double orientation[4] = {0.0, 0.0, 0.0, 1.0};
    double fieldOfView = 0.7853981633974483;
};

// The dock's boxes: position and orientation with five decimals within
// -1000 … 1000, the field of view with two within 0 … 99.99.
extern const char* const cameraFileKeys[8];
double cameraFileMinimum(int key);
double cameraFileMaximum(int key);
int cameraFileDecimals(int key);

// Strict: a readable regular file whose eight keys each hold one finite
// number within its box's range (as the box rounds it), nothing else; the
// values as written. False with the reason (naming the file and the key) in
// error, and state untouched.
bool readCameraFile(const std::string& path, CameraState& state, std::string& error);
// Through a temporary file in the same folder, renamed over path once it is
// complete: a failed write leaves an earlier file as it was. Values with
// max_digits10 digits, so a read gives them back exactly.
bool writeCameraFile(const std::string& path, const CameraState& state, std::string& error);

CameraState cameraStateOf(const qglviewer::Camera& camera);
// A field of view of 0 is no projection and a zero quaternion no rotation:
// the camera keeps its own value for those so it stays usable.
void applyCameraState(const CameraState& state, qglviewer::Camera& camera);

struct FileCamera;
// A model file's camera (Scene::fileCameras): its position, view direction,
// up vector (made square to the direction) and field of view, where it has
// one.
void applyFileCamera(const FileCamera& fileCamera, qglviewer::Camera& camera);

} // namespace Kavren
