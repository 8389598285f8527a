#version 330 compatibility

// Writes the G-buffer: surface colour, view-space normal and view-space
// position with depth. The shading itself happens in the screen-space
// passes that read these targets.

#include "lib/gbuffer.glsl"

// Set by each material: the texture of its OBJ material, or the white "emptyMap".
uniform sampler2D diffuseTexture;
// Alpha-tested materials: where maskTexture's alpha times alphaMask.x falls
// below the cut-off alphaMask.y the surface is a hole (the ray-traced
// reference skips the same texels). A cut-off of 0 masks nothing.
uniform sampler2D maskTexture;
uniform vec2 alphaMask;

in vec3 viewPosition;
in vec3 viewNormal;
in vec2 texCoord;
in vec4 currentClip;
in vec4 previousClip;

layout(location = GBUFFER_COLOR) out vec4 gbufferColor;
layout(location = GBUFFER_NORMAL) out vec4 gbufferNormal;
layout(location = GBUFFER_POSITION) out vec4 gbufferPosition;
layout(location = GBUFFER_MOTION) out vec4 gbufferMotion;

void main()
{
    if (texture(maskTexture, texCoord).a * alphaMask.x < alphaMask.y)
        discard;
    // The material's colour reaches GLSL only as fixed-function material state.
    vec3 albedo = texture(diffuseTexture, texCoord).rgb * gl_FrontMaterial.diffuse.rgb;
    gbufferColor = vec4(albedo, 1.0);
    gbufferNormal = vec4(normalize(viewNormal), 1.0);
    gbufferPosition = vec4(viewPosition, -viewPosition.z);
    // Outside a frame step nothing says where the point was: no motion.
    vec2 motion = vec2(0.0);
    if (previousClip.w > 0.0)
        motion = 0.5 * (currentClip.xy / currentClip.w - previousClip.xy / previousClip.w);
    gbufferMotion = vec4(motion, 0.0, 1.0);
}
