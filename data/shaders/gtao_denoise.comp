#version 430

// XeGTAO's denoise (Intel, 2021; for Jimenez, Wu, Pesce and Jarabo 2016,
// "Practical realtime strategies for accurate indirect occlusion"), as one
// edge-aware 5 x 5 pass: the main pass's per-pixel noise averages out over
// neighbours lying on the same surface. A neighbour's weight falls with its
// depth's distance from the centre's tangent plane (the slopes measured
// toward the nearer of its two neighbours on each axis, as XeGTAO's edges
// do), relative to the centre's depth, so slanted planes blur fully and
// nothing blurs across a silhouette.

#include "lib/occlusion.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

uniform sampler2D aoMap;        // the main pass: rgb visibility, a depth
uniform float edgeSensitivity;  // relative depth difference that counts as an edge
uniform float spatialSigma;     // pixels

layout(rgba16f) uniform writeonly image2D denoised;

vec4 at(ivec2 p)
{
    return texelFetch(aoMap, clamp(p, ivec2(0), textureSize(aoMap, 0) - 1), 0);
}

// The slope toward whichever neighbour continues the surface best.
float slope(float centre, float before, float after)
{
    bool haveBefore = before > 0.0, haveAfter = after > 0.0;
    if (!haveBefore && !haveAfter)
        return 0.0;
    if (!haveBefore)
        return after - centre;
    if (!haveAfter)
        return centre - before;
    float a = after - centre, b = centre - before;
    return abs(a) < abs(b) ? a : b;
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(denoised))))
        return;
    vec4 centre = at(pixel);
    if (centre.a <= 0.0) {
        imageStore(denoised, pixel, AO_BACKGROUND);
        return;
    }
    vec2 gradient = vec2(slope(centre.a, at(pixel - ivec2(1, 0)).a, at(pixel + ivec2(1, 0)).a),
                         slope(centre.a, at(pixel - ivec2(0, 1)).a, at(pixel + ivec2(0, 1)).a));
    float tolerance = max(edgeSensitivity, 1e-4) * centre.a;
    float sum = 0.0, weights = 0.0;
    for (int y = -2; y <= 2; ++y) {
        for (int x = -2; x <= 2; ++x) {
            vec4 neighbour = at(pixel + ivec2(x, y));
            if (neighbour.a <= 0.0)
                continue;
            float expected = centre.a + dot(gradient, vec2(x, y));
            float edge = clamp(1.25 - abs(neighbour.a - expected) / tolerance, 0.0, 1.0);
            float spatial = exp(-float(x * x + y * y) / (2.0 * spatialSigma * spatialSigma));
            sum += edge * spatial * neighbour.r;
            weights += edge * spatial;
        }
    }
    float visibility = clamp(weights > 0.0 ? sum / weights : centre.r, 0.0, 1.0);
    imageStore(denoised, pixel, vec4(vec3(visibility), centre.a));
}
