/*
 * Carries data between the GPU and the reference tracer. One way, it reads two G-buffer textures
 * back to memory and adds the scene's triangles in the same space and the settings; the other way,
 * it puts the traced image and its error into textures found by name in the TextureRegistry.
 */
#include <GL/glew.h>

#include "render/ReferenceJob.h"

#include "gpu/ImageFiles.h"
#include "gpu/Texture.h"
#include "gpu/TextureRegistry.h"
#include "math/Math.h"
#include "render/Pipeline.h"
#include "render/SceneGeometry.h"

namespace Kavren {

const char* const referenceTextureName = "referenceAO";
const char* const referenceErrorTextureName = "referenceAOError";

namespace {

// rgba must hold four floats a pixel. The cast gives null for a texture that is not 2-D, which
// then takes the creating branch like a wrong size or format.
void upload(const char* name, const ReferenceImage& image, const float* rgba)
{
    auto* texture = dynamic_cast<Texture2D*>(TextureRegistry::instance().find(name));
    if (texture && texture->width() == image.width && texture->height() == image.height &&
        texture->internalFormat() == GL_RGBA32F_ARB && !texture->hasMipmap())
        texture->updateRegion(0, 0, image.width, image.height, rgba);
    else
        TextureRegistry::instance().createTexture2D(name, image.width, image.height, GL_RGBA32F_ARB, rgba, false);
}

} // namespace

bool gatherReferenceInputs(const Pipeline& pipeline, const Scene* scene, const Matrix4& viewMatrix,
                           ReferenceInputs& inputs, std::string& error)
{
    const ReferenceSource& source = pipeline.referenceSource();
    if (!source.declared()) {
        error = "pipeline \"" + pipeline.name() + "\" names no G-buffer (a reference element in its compositor)";
        return false;
    }
    if (!scene) {
        error = "no scene";
        return false;
    }
    TexelImage position, normal;
    // Position comes first because its size is what the normal texture is checked against.
    if (!readTexture2D(source.position, position, error) ||
        !readTexture2D(source.normal, normal, error, position.width, position.height)) {
        error = "the G-buffer of pipeline \"" + pipeline.name() + "\": " + error;
        return false;
    }
    inputs.gbuffer.width = position.width;
    inputs.gbuffer.height = position.height;
    inputs.gbuffer.position = std::move(position.rgba);
    inputs.gbuffer.normal = std::move(normal.rgba);
    // The tracer needs triangles and G-buffer positions in one space, so the identity leaves them
    // in world space.
    inputs.triangles = gatherSceneTriangles(*scene, source.viewSpace ? viewMatrix : Matrix4::identity());
    // With no rotation and a translation of (0, 0, -5) in elements 12 to 14, the eye comes out as
    // (0, 0, 5). In view space eye keeps what inputs came with.
    if (!source.viewSpace) {
        // The eye of a rigid view matrix [R | t] is -R^T t.
        for (int k = 0; k < 3; ++k)
            inputs.gbuffer.eye[k] = -(viewMatrix[4 * k] * viewMatrix[12] + viewMatrix[4 * k + 1] * viewMatrix[13] +
                                      viewMatrix[4 * k + 2] * viewMatrix[14]);
    }
    inputs.settings = ReferenceSettings();
    inputs.settings.radius = referenceRadius(source, inputs.radiusNote);
    inputs.settings.rays = source.rays;
    inputs.settings.falloff = source.falloff;
    return true;
}

void uploadReferenceImage(const ReferenceImage& image)
{
    if (image.rgba.empty())
        return;
    upload(referenceTextureName, image, image.rgba.data());
    const std::vector<float> error = image.errorRgba();
    // The upload reads as many floats as the image has, so an error array of another length is not
    // passed on.
    if (error.size() == image.rgba.size())
        upload(referenceErrorTextureName, image, error.data());
}

} // namespace Kavren
