#pragma once

// What one frame knows about the frames before it: the frame index since the
// pipeline became current, last frame's camera, this frame's sub-pixel
// jitter and whether the history textures hold last frame's results. The
// frame step begins and ends every frame through it. Which textures a frame
// wrote is the pipeline's to say (Pipeline::writtenTextures).

#include "math/Math.h"

#include <string>

namespace Kavren {

class Pipeline;

class FrameState {
public:
    static FrameState& instance();

    // A camera moving further than this between two frames (in world units,
    // or degrees of its view direction) has jumped: the history is cleared.
    static constexpr float jumpDistance = 0.5f;
    static constexpr float jumpDegrees = 15.0f;

    // Starts a frame of the pipeline with the camera's unjittered matrices:
    // decides whether the history is valid (cleared on a camera jump, a
    // pipeline change, a reload, a resize of a history texture), picks the
    // jitter, writes the per-frame uniforms into every program and returns
    // the projection to draw with (jittered when the pipeline asks for it).
    Matrix4 beginFrame(const Pipeline* pipeline, const Matrix4& view, const Matrix4& projection);
    // Swaps the history pairs and keeps this frame's camera and world
    // matrices as the previous ones.
    void endFrame();
    // Clears the history before the next frame (also done by itself when
    // the history textures were re-created).
    void invalidateHistory() { historyInvalidated = true; }
    // Forgets every frame: the next one is a process's first (frame index
    // and time from 0, no history), so runs one after another in a process
    // render what each would alone.
    void restart() { *this = FrameState(); }

    int frameIndex() const { return index; }
    const Vec2f& jitter() const { return currentJitter; }
    bool historyValid() const { return valid; }
    const Matrix4& previousView() const { return lastView; }
    const Matrix4& previousViewProjection() const { return lastViewProjection; }

    // Element i (from 1) of the Halton sequence of that base, in [0, 1).
    static float halton(int index, int base);
    // The jitter of frame f of a sequence of n samples, in pixels, in
    // [-0.5, 0.5)^2; zero when n is 0.
    static Vec2f jitterOf(int frame, int sampleCount);

private:
    FrameState() = default;
    bool cameraJumped(const Matrix4& view) const;
    bool historyTexturesChanged();

    unsigned long long lastPipeline = 0; // its serial
    bool started = false;
    bool historyInvalidated = false;
    bool valid = false;
    int index = 0;
    Vec2f currentJitter;
    Matrix4 view;
    Matrix4 viewProjection;
    Matrix4 lastView;
    Matrix4 lastViewProjection;
    double startSeconds = 0.0;
    // Serials and size of every history texture, to notice re-creation.
    std::string historySignature;
};

} // namespace Kavren
