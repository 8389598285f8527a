/*
 * Draws a frame by reading the camera matrices from GL's matrix stacks, passing them through the
 * frame state and writing the results into the registered programs before the current pipeline
 * runs. The order in renderFrame matters: beginFrame returns the projection that the standard
 * uniforms must carry, and endFrame may only follow the drawing, because it turns this frame's
 * camera and textures into the previous ones. The two read functions bring pixels back as float
 * images and share one row flip. All of it works on whichever GL context is current.
 */
#include <GL/glew.h>

#include "render/FrameRenderer.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "math/Math.h"
#include "gpu/ImageFiles.h"
#include "render/FrameState.h"
#include "render/Pipeline.h"
#include "render/PipelineRegistry.h"
#include "scene/Light.h"

#include <algorithm>
#include <cstring>

namespace Kavren {

void FrameRenderer::setFixedState()
{
    glEnable(GL_DEPTH_TEST);
    // Less-or-equal also passes a fragment at exactly the stored depth, so geometry drawn again at
    // the same depth is kept.
    glDepthFunc(GL_LEQUAL);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT, GL_FILL);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    // The light only sets GL state; nothing needs to keep the object.
    Light light(GL_LIGHT0);
    light.setDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
    light.setSpecular(1.0f, 1.0f, 1.0f, 1.0f);
    light.setPosition(Vec4f(1.0f, 0.0f, 1.0f, 1.0f));
}

void FrameRenderer::setStandardUniforms(const Matrix4& view, const Matrix4& projection, const Vec3f& viewDirection)
{
    const Matrix4 viewProjection = projection * view;
    Matrix4 normalMatrix = view;
    // The inverse transpose keeps normals perpendicular to their surfaces even under uneven
    // scaling; for a pure rotation it is that rotation again. The translation ends up in the
    // bottom row, where it does not affect the upper 3x3 part.
    normalMatrix.invert(1e-8f);
    normalMatrix.transpose();
    // Made once: the names go to every program every frame.
    static const std::string viewName("In_ViewMatrix");
    static const std::string projectionName("In_ProjectionMatrix");
    static const std::string viewProjectionName("In_ViewProjectionMatrix");
    static const std::string normalName("In_NormalMatrix");
    static const std::string directionName("viewDirection");
    // No program is current through the loop: asked once, not per upload.
    const UniformUploadBatch batch;
    for (const auto& entry : GpuProgramRegistry::instance()) {
        GpuProgram* program = entry.second;
        if (!program)
            continue;
        program->setParameter(viewName, view);
        program->setParameter(projectionName, projection);
        program->setParameter(viewProjectionName, viewProjection);
        program->setParameter(normalName, normalMatrix);
        program->setParameter(directionName, viewDirection);
    }
}

void FrameRenderer::readMatrices(Matrix4& view, Matrix4& projection)
{
    // The queries name their matrix themselves, so the mode does not change what is read; the
    // switches only decide the mode left behind.
    glMatrixMode(GL_PROJECTION);
    glGetFloatv(GL_PROJECTION_MATRIX, projection.data());
    glMatrixMode(GL_MODELVIEW);
    glGetFloatv(GL_MODELVIEW_MATRIX, view.data());
}

void FrameRenderer::renderFrame(const Vec3f& viewDirection)
{
    Matrix4 projection;
    Matrix4 view;
    readMatrices(view, projection);
    Pipeline* pipeline = PipelineRegistry::instance().current();
    if (!pipeline) {
        // The frame state is not touched here, so its index and history stay as they were.
        setStandardUniforms(view, projection, viewDirection);
        return;
    }
    FrameState& frame = FrameState::instance();
    const Matrix4 drawn = frame.beginFrame(pipeline, view, projection);
    setStandardUniforms(view, drawn, viewDirection);
    pipeline->apply();
    frame.endFrame();
}

namespace {
// GL's rows run bottom to top; image files' top to bottom.
void flipRows(FloatImage& image)
{
    const std::size_t w = static_cast<std::size_t>(image.width);
    // Each swap settles two rows: with height 5, rows 0 and 4 and then 1 and 3 trade places, and
    // row 2 stays.
    for (int y = 0; y < image.height / 2; ++y)
        std::swap_ranges(image.texels.begin() + static_cast<std::ptrdiff_t>(y * w),
                         image.texels.begin() + static_cast<std::ptrdiff_t>((y + 1) * w),
                         image.texels.begin() + static_cast<std::ptrdiff_t>((image.height - 1 - y) * w));
}
} // namespace

bool FrameRenderer::readTexture(const std::string& name, FloatImage& image, std::string& error)
{
    TexelImage texels;
    if (!readTexture2D(name, texels, error))
        return false;
    image.width = texels.width;
    image.height = texels.height;
    image.texels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    // This relies on Vec4f being four packed floats, and on the source holding four floats per
    // texel, since the byte count comes from the source.
    std::memcpy(&image.texels.front().x, texels.rgba.data(), texels.rgba.size() * sizeof(float));
    flipRows(image);
    return true;
}

void FrameRenderer::readFramebuffer(int width, int height, FloatImage& image)
{
    image.width = width;
    image.height = height;
    image.texels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Vec4f());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, &image.texels.front().x);
    flipRows(image);
}

} // namespace Kavren
