#version 330 compatibility

// Temporal accumulation of ambient occlusion, usable after any technique
// whose noise changes from frame to frame (per-frame noise, or jitter): in
// the spirit of temporal anti-aliasing (Karis 2014, "High-quality temporal
// supersampling") and of the accumulation in SVGF (Schied et al. 2017,
// "Spatiotemporal variance-guided filtering").
//
// Each pixel looks up where its surface was in the last frame through the
// G-buffer's motion, and takes the history there unless it is a different
// surface (a disocclusion): its depth differs by more than a share of this
// depth, or its normal (compared in world space through last frame's and
// this frame's view matrices) turned further than a set angle. The history
// is clamped to the range of the current 3 x 3 neighbourhood, so what
// moved does not leave a trail, and blended with the current value: the
// history's weight grows with the frames it holds, 1 - 1/count, so still
// frames average evenly, up to historyWeight. The history keeps the
// visibility, its frame count and the depth, and the normal beside it.

#include "lib/gbuffer.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D aoMap;             // this frame's occlusion: rgb visibility, a depth
uniform sampler2D historyMap;        // last frame's history: r visibility, g frame count, a depth
uniform sampler2D normalHistoryMap;  // last frame's view-space normals
uniform sampler2D motionMap;         // gbufferMotion
uniform sampler2D normalMap;         // gbufferNormal
uniform bool In_HistoryValid;
uniform mat4 In_ViewMatrix;
uniform mat4 In_PreviousViewMatrix;
uniform float historyWeight;         // the largest weight of the history, below 1
uniform float depthTolerance;        // relative depth change that rejects the history
uniform float normalTolerance;       // degrees a normal may turn before the history is rejected
uniform bool neighbourhoodClamp;

layout(location = 0) out vec4 accumulated;    // rgb visibility, a depth
layout(location = 1) out vec4 history;        // r visibility, g frame count, a depth
layout(location = 2) out vec4 normalHistory;  // xyz view-space normal

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(aoMap, 0);
    vec4 current = texelFetch(aoMap, pixel, 0);
    vec3 normal = texelFetch(normalMap, pixel, 0).xyz;
    if (isBackground(current)) {
        accumulated = AO_BACKGROUND;
        history = vec4(1.0, 0.0, 0.0, 0.0);
        normalHistory = vec4(0.0);
        return;
    }

    float lowest = current.r, highest = current.r;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            vec4 neighbour = texelFetch(aoMap, clamp(pixel + ivec2(x, y), ivec2(0), size - 1), 0);
            if (!isBackground(neighbour)) {
                lowest = min(lowest, neighbour.r);
                highest = max(highest, neighbour.r);
            }
        }

    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    vec2 previousUV = uv - texelFetch(motionMap, pixel, 0).xy;
    bool accepted = In_HistoryValid && all(greaterThanEqual(previousUV, vec2(0.0))) &&
                    all(lessThanEqual(previousUV, vec2(1.0)));
    vec4 last = vec4(0.0);
    if (accepted) {
        ivec2 previousPixel = clamp(ivec2(previousUV * vec2(size)), ivec2(0), size - 1);
        last = texelFetch(historyMap, previousPixel, 0);
        vec3 lastNormal = texelFetch(normalHistoryMap, previousPixel, 0).xyz;
        // World-space normals: the camera may have turned since.
        vec3 worldNow = transpose(mat3(In_ViewMatrix)) * normal;
        vec3 worldBefore = transpose(mat3(In_PreviousViewMatrix)) * lastNormal;
        float turned = dot(normalize(worldNow), normalize(worldBefore + vec3(1e-12)));
        accepted = last.a > 0.0 && last.g > 0.0 && abs(last.a - current.a) <= depthTolerance * current.a &&
                   turned >= cos(radians(normalTolerance));
    }
    float count = accepted ? last.g + 1.0 : 1.0;
    float previous = neighbourhoodClamp ? clamp(last.r, lowest, highest) : last.r;
    float weight = accepted ? min(historyWeight, 1.0 - 1.0 / count) : 0.0;
    float visibility = mix(current.r, previous, weight);
    accumulated = vec4(vec3(visibility), current.a);
    // The count stops where the weight stops growing.
    history = vec4(visibility, min(count, 1.0 / max(1.0 - historyWeight, 1e-3)), 0.0, current.a);
    normalHistory = vec4(normal, 1.0);
}
