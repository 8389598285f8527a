#pragma once

// The frame step, without any widget: the standard camera uniforms into
// every registered program, then the current pipeline. The viewer and the
// command-line renderer both draw through it, so their pictures agree.

#include <string>

struct Matrix4;
struct Vec3f;

namespace Kavren {

struct FloatImage;

class FrameRenderer {
public:
    // The fixed GL state every frame relies on (depth test, back-face
    // culling, line smoothing, white clear colour) and light 0, set once
    // when a context is made for rendering.
    static void setFixedState();
    // "In_ViewMatrix", "In_ProjectionMatrix", "In_ViewProjectionMatrix",
    // "In_NormalMatrix" and "viewDirection", into every program in name order.
    static void setStandardUniforms(const Matrix4& view, const Matrix4& projection, const Vec3f& viewDirection);
    // The model-view and projection matrices as the camera loaded them into
    // GL; the matrix mode is model-view afterwards.
    static void readMatrices(Matrix4& view, Matrix4& projection);
    // Reads the matrices from GL, begins the frame (per-frame uniforms,
    // jitter, history; see FrameState), sets the uniforms with the projection
    // the frame draws with, applies the current pipeline and ends the frame
    // (history swapped). Without a pipeline only the uniforms are set.
    static void renderFrame(const Vec3f& viewDirection);
    // Level 0 of a registered 2D texture as RGBA floats, rows top to bottom
    // as image files hold them; false with the reason when there is no such
    // 2-D texture.
    static bool readTexture(const std::string& name, FloatImage& image, std::string& error);
    // The bound framebuffer's colour in the rectangle, rows top to bottom.
    static void readFramebuffer(int width, int height, FloatImage& image);
};

} // namespace Kavren
