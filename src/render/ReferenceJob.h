#pragma once

// The inputs of a pipeline's ray-traced reference, gathered one way for the
// viewer's "compute reference AO" and for kavren-render --reference: the
// G-buffer its last frame left, the scene's triangles in that G-buffer's
// space and the settings of its reference element.

#include "render/ReferenceAO.h"

#include <string>

struct Matrix4;

namespace Kavren {

class Pipeline;
class Scene;

struct ReferenceInputs {
    GBufferImages gbuffer;
    TriangleSoup triangles;
    ReferenceSettings settings;
};

// The texture the reference is shown and compared in.
extern const char* const referenceTextureName;

// viewMatrix: the camera's model-view matrix of that frame (what the
// programs got as In_ViewMatrix), used when the G-buffer is in view space.
// Needs the GL context current. False with the reason in error when the
// pipeline names no G-buffer, there is no scene, or the G-buffer's textures
// are not two 2-D textures of one size.
bool gatherReferenceInputs(const Pipeline& pipeline, const Scene* scene, const Matrix4& viewMatrix,
                           ReferenceInputs& inputs, std::string& error);

// image into the "referenceAO" texture: updated in place when it already has
// the image's size and float format, created otherwise. Needs the GL context.
void uploadReferenceImage(const ReferenceImage& image);

} // namespace Kavren
