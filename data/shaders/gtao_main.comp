#version 430

// Ground-truth ambient occlusion in compute, after the structure of XeGTAO
// (Intel, 2021) for the paper of Jimenez, Wu, Pesce and Jarabo 2016,
// "Practical realtime strategies for accurate indirect occlusion".
//
// The main pass of three (depth prefilter into a mip chain, this pass, a
// 5 x 5 edge-aware denoise). Per pixel, a few slices: each is the plane of
// the view vector and one screen direction, rotated per pixel and per frame
// by spatio-temporal noise (a Hilbert curve over 64 x 64 pixels driving the
// R2 sequence, offset by the frame index modulo 64 when the result is
// accumulated over frames), so that temporal accumulation averages different
// slices every frame. Both sides of a
// slice are marched together; a step's depth comes from the mip level its
// distance on screen calls for (far steps read the prefiltered, coarser
// levels; a coarse level's depth stands for its texel's centre), its
// view-space point is rebuilt from the depth. Coarse levels blur depth
// edges and cost accuracy against the reference: a larger
// mipSamplingOffset keeps more steps at level 0. The horizon
// angles, clamped to the hemisphere about the normal projected into the
// slice (angle n, length |n_p|), give the slice's cosine-weighted
// visibility
//   |n_p| (1/4 (-cos(2 h0 - n) + cos n + 2 h0 sin n) + 1/4 (same with h1)),
// and the pixel's is the mean over the slices: the integral the ray-traced
// reference computes, within the same radius. Unlike XeGTAO, no final power,
// floor or normal-length fudge is applied: those tune the look, and the
// workbench compares against the reference.

#include "lib/camera.glsl"
#include "lib/occlusion.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

uniform sampler2D depthMips;    // the prefiltered view-space depth, levels 0 to 4
uniform sampler2D normalMap;    // gbufferNormal
uniform float radius;           // world-space radius (view space has the same scale)
uniform int sliceCount;         // at most 16
uniform int stepCount;          // steps on each side of a slice, at most 32
uniform float mipSamplingOffset; // a step d pixels away reads level log2(d) - this (XeGTAO: 3.3)
uniform int noiseFrames;        // frames the noise cycles through: 64 under temporal accumulation, else 1
uniform int In_FrameIndex;

layout(rgba16f) uniform writeonly image2D ambientOcclusion;   // rgb: visibility, a: depth

const float HALF_PI = 1.5707963267949;
const int HILBERT_WIDTH = 64;
// The falloff over the outer tenth of the radius (XeGTAO fades over 0.615
// of it, which brightens: the reference counts everything within the
// radius), then XeGTAO's distance (in pixels) under which a step would find
// the pixel itself.
const float FALLOFF_RANGE = 0.1;
const float PIXEL_TOO_CLOSE = 1.3;
const int DEPTH_LEVELS = 5;

uint hilbertIndex(uint x, uint y)
{
    uint index = 0u;
    for (uint level = uint(HILBERT_WIDTH) / 2u; level > 0u; level /= 2u) {
        uint regionX = (x & level) > 0u ? 1u : 0u;
        uint regionY = (y & level) > 0u ? 1u : 0u;
        index += level * level * ((3u * regionX) ^ regionY);
        if (regionY == 0u) {
            if (regionX == 1u) {
                x = uint(HILBERT_WIDTH - 1) - x;
                y = uint(HILBERT_WIDTH - 1) - y;
            }
            uint swap = x;
            x = y;
            y = swap;
        }
    }
    return index;
}

// Two numbers in [0, 1): the slices' rotation and the steps' offset.
vec2 spatioTemporalNoise(ivec2 pixel, int frame)
{
    uint index = hilbertIndex(uint(pixel.x % HILBERT_WIDTH), uint(pixel.y % HILBERT_WIDTH));
    index += 288u * uint(frame % 64);
    return fract(0.5 + float(index) * vec2(0.75487766624669276005, 0.5698402909980532659114));
}

// The depth of the level's texel under uv, and uv moved to that texel's
// centre: a coarse texel's depth is its block's mean, which belongs to the
// block's centre (elsewhere on a slanted surface it would rebuild a point
// off the surface, a phantom occluder).
float depthAt(inout vec2 uv, int level)
{
    ivec2 size = textureSize(depthMips, level);
    ivec2 texel = clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1);
    if (level > 0)
        uv = (vec2(texel) + 0.5) / vec2(size);
    return texelFetch(depthMips, texel, level).x;
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(ambientOcclusion);
    if (any(greaterThanEqual(pixel, size)))
        return;
    vec2 resolution = vec2(size);
    vec2 uv = (vec2(pixel) + 0.5) / resolution;
    float depth = texelFetch(depthMips, pixel, 0).x;
    if (depth <= 0.0) {
        imageStore(ambientOcclusion, pixel, AO_BACKGROUND);
        return;
    }
    vec3 centre = viewPositionAt(uv, depth);
    vec3 normal = normalize(texelFetch(normalMap, pixel, 0).xyz);
    vec3 viewVector = normalize(-centre);

    float falloffRange = FALLOFF_RANGE * radius;
    float falloffFrom = radius * (1.0 - FALLOFF_RANGE);
    float falloffMul = -1.0 / falloffRange;
    float falloffAdd = falloffFrom / falloffRange + 1.0;

    float radiusPixels = projectedLength(radius, depth, resolution.y);
    if (radiusPixels < 1.0) {
        imageStore(ambientOcclusion, pixel, vec4(vec3(1.0), depth));
        return;
    }
    float minS = PIXEL_TOO_CLOSE / radiusPixels;
    int slices = clamp(sliceCount, 1, 16);
    int steps = clamp(stepCount, 1, 32);
    // Without accumulation XeGTAO keeps the noise of frame 0: no flicker.
    vec2 noise = spatioTemporalNoise(pixel, In_FrameIndex % max(noiseFrames, 1));

    // The slices turn evenly about the view vector itself: off the screen's
    // centre, even turns on screen would crowd them.
    vec3 across = normalize(vec3(1.0, 0.0, 0.0) - viewVector.x * viewVector);
    vec3 upward = cross(viewVector, across);

    float visibility = 0.0;
    for (int slice = 0; slice < slices; ++slice) {
        float phi = PI * (float(slice) + noise.x) / float(slices);
        vec3 ortho = cos(phi) * across + sin(phi) * upward;
        vec3 axis = cross(ortho, viewVector);
        vec2 towards = (projectToTexCoord(centre + ortho * (0.01 * depth)) - uv) * resolution;
        if (dot(towards, towards) < 1e-12)
            continue;
        vec2 omega = normalize(towards) * radiusPixels;
        vec3 projectedNormal = normal - axis * dot(normal, axis);
        float normalLength = length(projectedNormal);
        if (normalLength < 1e-6)
            continue;
        float cosN = clamp(dot(projectedNormal, viewVector) / normalLength, -1.0, 1.0);
        float n = (dot(ortho, projectedNormal) >= 0.0 ? 1.0 : -1.0) * acos(cosN);

        // Side 0 along -omega (h0 <= n), side 1 along +omega.
        float lowCos0 = cos(n - HALF_PI);
        float lowCos1 = cos(n + HALF_PI);
        float horizonCos0 = lowCos0;
        float horizonCos1 = lowCos1;
        for (int step = 0; step < steps; ++step) {
            float stepNoise = fract(noise.y + float(slice + step * steps) * 0.6180339887498948482);
            float s = (float(step) + stepNoise) / float(steps);
            s = s * s + minS;
            vec2 offset = s * omega;
            int level = clamp(int(log2(length(offset)) - mipSamplingOffset + 0.5), 0, DEPTH_LEVELS - 1);
            // Whole pixels, as XeGTAO rounds: a step reads a texel's centre.
            offset = round(offset) / resolution;
            for (int side = 0; side < 2; ++side) {
                vec2 at = side == 0 ? uv - offset : uv + offset;
                if (!insideScreen(at))
                    continue;
                float sampleDepth = depthAt(at, level);
                if (sampleDepth <= 0.0)
                    continue;
                vec3 delta = viewPositionAt(at, sampleDepth) - centre;
                float distance = length(delta);
                // The rebuilt point may lie off the slice: its horizon is
                // taken within the slice's plane.
                delta -= axis * dot(delta, axis);
                float inSlice = length(delta);
                if (inSlice < 1e-6)
                    continue;
                float weight = clamp(distance * falloffMul + falloffAdd, 0.0, 1.0);
                float sampleCos = dot(delta / inSlice, viewVector);
                if (side == 0)
                    horizonCos0 = max(horizonCos0, mix(lowCos0, sampleCos, weight));
                else
                    horizonCos1 = max(horizonCos1, mix(lowCos1, sampleCos, weight));
            }
        }
        float h0 = n + max(-acos(horizonCos0) - n, -HALF_PI);
        float h1 = n + min(acos(horizonCos1) - n, HALF_PI);
        float sinN = sin(n);
        float arc = 0.25 * (-cos(2.0 * h0 - n) + cosN + 2.0 * h0 * sinN) +
                    0.25 * (-cos(2.0 * h1 - n) + cosN + 2.0 * h1 * sinN);
        visibility += normalLength * arc;
    }
    // Not clamped to 1: one slice may give more (on an open surface the mean
    // over slices is 1), and the denoise and the temporal accumulation must
    // average what the slices gave. The denoise clamps.
    visibility = max(visibility / float(slices), 0.0);
    imageStore(ambientOcclusion, pixel, vec4(vec3(visibility), depth));
}
