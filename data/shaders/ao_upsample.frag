#version 330 compatibility

// Depth-aware (bilateral) upsampling of occlusion computed at a lower
// resolution, as HBAO+ and ASSAO do (Kopf, Cohen, Lischinski and
// Uyttendaele 2007, "Joint bilateral upsampling"): each full-resolution
// pixel blends the four low-resolution texels around it with their bilinear
// weights, each scaled down by how far its depth lies from this pixel's, so
// occlusion does not bleed across silhouettes.

#include "lib/gbuffer.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D aoMap;          // low-resolution occlusion: rgb visibility, a depth
uniform sampler2D positionMap;    // gbufferPosition at full resolution
uniform float depthSharpness;     // weight falloff per relative depth difference

in vec2 texCoord;
layout(location = 0) out vec4 ambientOcclusion;

void main()
{
    vec4 centre = texelFetch(positionMap, ivec2(gl_FragCoord.xy), 0);
    if (isBackground(centre)) {
        ambientOcclusion = AO_BACKGROUND;
        return;
    }
    ivec2 size = textureSize(aoMap, 0);
    vec2 at = texCoord * vec2(size) - 0.5;
    ivec2 first = ivec2(floor(at));
    vec2 f = at - vec2(first);
    float sum = 0.0, weights = 0.0, nearest = 1.0, nearestGap = 1e30;
    for (int y = 0; y <= 1; ++y)
        for (int x = 0; x <= 1; ++x) {
            vec4 low = texelFetch(aoMap, clamp(first + ivec2(x, y), ivec2(0), size - 1), 0);
            if (isBackground(low))
                continue;
            float bilinear = (x == 0 ? 1.0 - f.x : f.x) * (y == 0 ? 1.0 - f.y : f.y);
            float gap = abs(low.a - centre.w) / centre.w;
            float weight = bilinear * exp(-gap * depthSharpness) + 1e-6;
            sum += weight * low.r;
            weights += weight;
            if (gap < nearestGap) {
                nearestGap = gap;
                nearest = low.r;
            }
        }
    float visibility = weights > 1e-5 ? sum / weights : nearest;
    ambientOcclusion = vec4(vec3(visibility), centre.w);
}
