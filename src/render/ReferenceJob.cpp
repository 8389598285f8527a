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
    if (!readTexture2D(source.position, position, error) ||
        !readTexture2D(source.normal, normal, error, position.width, position.height)) {
        error = "the G-buffer of pipeline \"" + pipeline.name() + "\": " + error;
        return false;
    }
    inputs.gbuffer.width = position.width;
    inputs.gbuffer.height = position.height;
    inputs.gbuffer.position = std::move(position.rgba);
    inputs.gbuffer.normal = std::move(normal.rgba);
    inputs.triangles = gatherSceneTriangles(*scene, source.viewSpace ? viewMatrix : Matrix4::identity());
    inputs.settings = ReferenceSettings();
    inputs.settings.radius = source.radius;
    inputs.settings.rays = source.rays;
    inputs.settings.falloff = source.falloff;
    return true;
}

void uploadReferenceImage(const ReferenceImage& image)
{
    if (image.rgba.empty())
        return;
    auto* texture = dynamic_cast<Texture2D*>(TextureRegistry::instance().find(referenceTextureName));
    if (texture && texture->getWidth() == image.width && texture->getHeight() == image.height &&
        texture->getInternalFormat() == GL_RGBA32F_ARB && !texture->hasMipmap())
        texture->updateRegion(0, 0, image.width, image.height, image.rgba.data());
    else
        TextureRegistry::instance().createTexture2D(referenceTextureName, image.width, image.height, GL_RGBA32F_ARB,
                                                    image.rgba.data(), false);
}

} // namespace Kavren
