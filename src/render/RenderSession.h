#pragma once

// A whole run without a window, for kavren-render and for anything else
// that drives the workbench from a program (a script binding needs nothing
// above this layer): a GL context of its own, the data folder, a scene, a
// camera, parameter values, frames through a pipeline into an image of any
// size, textures read back and the reference traced. Everything draws
// through the viewer's frame step, so the pictures are the viewer's.

#include "render/ImageMetrics.h"
#include "render/ReferenceAO.h"
#include "render/ReferenceJob.h"

#include <QGLViewer/camera.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct Matrix4;

namespace Kavren {

namespace Platform {
class EglContext;
}
struct FloatImage;
class Pipeline;

// How a run wants its reference traced beyond the reference element.
struct ReferenceRequest {
    int rays = 0;             // 0: the element's count (or, with a target, 65536 at most)
    double targetError = 0.0; // above 0: rays in rounds until the RMS error is at most this
    int threads = 0;          // Embree's workers; 0: every hardware thread
    bool noiseFloor = false;  // also the figures of a perfect technique (TracedReference::floor)
};

// A traced reference with what it was traced from and with.
struct TracedReference {
    ReferenceImage image;
    GBufferImages gbuffer;
    ReferenceSettings settings;
    // Why the radius is not the followed uniform's; empty when it is.
    std::string radiusNote;
    double seconds = 0.0;
    // With ReferenceRequest::noiseFloor: the metrics a perfect technique
    // would get against this reference from its noise alone (the reference
    // against itself plus noise of its size), over the geometry pixels.
    ImageMetrics floor;
    bool hasFloor = false;
};

class RenderSession {
public:
    RenderSession();
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // The context, GLEW and the fixed GL state; false with the reason.
    bool start(std::string& error);
    // folder empty: ./data, else the installed data folder when there is no
    // ./data. False when the folder named does not exist.
    static bool chooseDataFolder(const std::string& folder, std::string& error);
    // Every description file into the registries; false when the folder
    // cannot be read. Programs that did not link are named in problems.
    // The declared values it gave are kept for resetValues.
    bool loadDataFolder(std::vector<std::string>& problems, std::string& error);
    // Every declared value (numbers, switches, sample patterns) back to what
    // the data folder gave, whatever was set since.
    void resetValues();
    // The next frame renders as a process's first: no history, frame index
    // and time from 0.
    void resetFrames();
    // A scene description file, or one mesh file as the scene; it becomes
    // the current scene.
    bool loadScene(const std::string& path, bool meshFile, std::string& error);
    // The final image's size; the camera's screen follows.
    bool setSize(int width, int height, std::string& error);
    int width() const { return imageWidth; }
    int height() const { return imageHeight; }
    qglviewer::Camera& camera() { return view; }
    // The camera's model-view matrix as the programs get it (In_ViewMatrix).
    Matrix4 viewMatrix() const;

    // The camera moved along its view direction until the current scene's
    // bounding sphere fills the view (libQGLViewer's fitSphere); false
    // without geometry.
    bool fitScene();
    // Camera n (from 0) of the current scene's model files
    // (Scene::fileCameras); false with the reason.
    bool useFileCamera(int n, std::string& error);
    // Every frame shows this frame of the animated entities (-1: they
    // advance one frame a draw, as in the viewer).
    void setAnimationFrame(int frame) { animationFrame = frame; }

    // Whether frames end with the viewer's axis, as the viewer's do (the
    // default). Where no final image is read nothing shows it, and its first
    // draw costs a cold start the compiling of its shaders.
    void setDrawAxis(bool draw) { drawAxis = draw; }

    // Makes the pipeline current and resets the scene's animations.
    void usePipeline(Pipeline* pipeline);
    // One frame through the current pipeline into the final image; its
    // milliseconds (to the end of the GPU's work).
    double renderFrame();
    // The passes of the last frame, milliseconds per effect name and
    // "final output", in the pipeline's order.
    std::vector<std::pair<std::string, double>> passDurations(const Pipeline& pipeline) const;
    void readFinalImage(FloatImage& image);

    // The pipeline's reference from the G-buffer its last frame left, into
    // "referenceAO" and its error into "referenceAOError". The last result
    // is kept: pipelines that share a G-buffer pass, a scene and a radius
    // get the same reference without tracing it again (seconds then 0).
    // False with the reason.
    bool traceReference(const Pipeline& pipeline, const ReferenceRequest& request, TracedReference& traced,
                        std::string& error);

private:
    class FinalTarget;
    struct DeclaredDefaults;
    std::unique_ptr<Platform::EglContext> context;
    std::unique_ptr<FinalTarget> target;
    std::unique_ptr<DeclaredDefaults> defaults;
    qglviewer::Camera view;
    ReferenceInputs lastInputs;
    TracedReference lastTraced;
    bool hasLast = false;
    int imageWidth = 0;
    int imageHeight = 0;
    int animationFrame = -1;
    bool drawAxis = true;
};

} // namespace Kavren
