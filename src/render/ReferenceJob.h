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
    // Why the radius is not the followed uniform's (see referenceRadius).
    std::string radiusNote;
};

// The texture the reference is shown and compared in, and the one that
// holds each pixel's standard error (e, e, e, depth).
extern const char* const referenceTextureName;
extern const char* const referenceErrorTextureName;

// viewMatrix: the camera's model-view matrix of that frame (what the
// programs got as In_ViewMatrix), used when the G-buffer is in view space.
// Needs the GL context current. False with the reason in error when the
// pipeline names no G-buffer, there is no scene, or the G-buffer's textures
// are not two 2-D textures of one size.
bool gatherReferenceInputs(const Pipeline& pipeline, const Scene* scene, const Matrix4& viewMatrix,
                           ReferenceInputs& inputs, std::string& error);

// The radius is the followed uniform's when the reference element names one;
// the eye is the camera's (the inverse of viewMatrix) in world space.
//
// image into the "referenceAO" texture and its error into
// "referenceAOError": updated in place when they already have the image's
// size and float format, created otherwise. Needs the GL context.
void uploadReferenceImage(const ReferenceImage& image);

} // namespace Kavren
