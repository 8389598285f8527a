#version 330 compatibility

// Depth-aware box blur of the raw ambient occlusion.
//
// With blurSize equal to the PatternSize of the AO pass, every pixel averages
// exactly one full set of pattern cells, and the interleaved noise cancels
// out. With bilateral on, neighbours at a different depth weigh less, so
// occlusion does not bleed across silhouettes. The depth comes with the
// occlusion itself, in its alpha (see lib/occlusion.glsl).

#include "lib/gbuffer.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D aoMap;          // raw ambient occlusion
uniform float depthSharpness;     // weight falloff per view-space unit of depth difference
uniform bool bilateral;
uniform int blurSize;             // footprint in pixels along each axis

layout(location = 0) out vec4 ambientOcclusion;

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(aoMap, 0) - 1;
    vec4 centre = texelFetch(aoMap, pixel, 0);
    if (isBackground(centre)) {
        ambientOcclusion = AO_BACKGROUND;
        return;
    }

    int size = clamp(blurSize, 1, 16);
    int first = -(size / 2);
    float sum = 0.0;
    float weights = 0.0;
    for (int y = first; y < first + size; ++y) {
        for (int x = first; x < first + size; ++x) {
            vec4 neighbour = texelFetch(aoMap, clamp(pixel + ivec2(x, y), ivec2(0), last), 0);
            float weight = 1.0;
            if (bilateral)
                weight = isBackground(neighbour) ? 0.0 : exp(-abs(neighbour.w - centre.w) * depthSharpness);
            sum += weight * neighbour.r;
            weights += weight;
        }
    }
    float visibility = weights > 0.0 ? sum / weights : centre.r;
    ambientOcclusion = vec4(vec3(visibility), centre.w);
}
