#version 430

// XeGTAO's depth prefilter (Intel, 2021, after Jimenez, Wu, Pesce and Jarabo
// 2016, "Practical realtime strategies for accurate indirect occlusion"):
// the view-space depth into a 5-level mip chain in one dispatch. Each work
// group of 8 x 8 covers 16 x 16 texels of level 0; every invocation writes
// 2 x 2 of level 0 and one texel of level 1, and levels 2, 3 and 4 are
// reduced in shared memory. A level's texel is a weighted mean of the four
// above it, where depths far in front of the deepest fade out (over the
// radius): a thin object before a wall does not pull the wall's depth forward.
// The background has depth 0; a texel over any background is background,
// as XeGTAO's sky at the far depth outweighs everything in front of it.

layout(local_size_x = 8, local_size_y = 8) in;

uniform sampler2D positionMap;   // gbufferPosition: w is the depth, 0 on the background
uniform float radius;            // the main pass's radius

layout(rgba32f) uniform writeonly image2D depth0;
layout(rgba32f) uniform writeonly image2D depth1;
layout(rgba32f) uniform writeonly image2D depth2;
layout(rgba32f) uniform writeonly image2D depth3;
layout(rgba32f) uniform writeonly image2D depth4;

shared float scratch[8][8];

// XeGTAO_DepthMIPFilter.
float depthFilter(float d0, float d1, float d2, float d3)
{
    if (min(min(d0, d1), min(d2, d3)) <= 0.0)
        return 0.0;
    float deepest = max(max(d0, d1), max(d2, d3));
    const float falloffRangeShare = 0.615;
    float effectRadius = 0.75 * radius;
    float falloffRange = falloffRangeShare * effectRadius;
    float falloffFrom = effectRadius * (1.0 - falloffRangeShare);
    float falloffMul = -1.0 / falloffRange;
    float falloffAdd = falloffFrom / falloffRange + 1.0;
    vec4 d = vec4(d0, d1, d2, d3);
    vec4 w = clamp((deepest - d) * falloffMul + falloffAdd, 0.0, 1.0);
    return dot(w, d) / dot(w, vec4(1.0));
}

float depthAt(ivec2 pixel)
{
    ivec2 last = textureSize(positionMap, 0) - 1;
    return texelFetch(positionMap, clamp(pixel, ivec2(0), last), 0).w;
}

void main()
{
    ivec2 base = ivec2(gl_GlobalInvocationID.xy);
    ivec2 local = ivec2(gl_LocalInvocationID.xy);
    ivec2 pixel = base * 2;
    float d0 = depthAt(pixel);
    float d1 = depthAt(pixel + ivec2(1, 0));
    float d2 = depthAt(pixel + ivec2(0, 1));
    float d3 = depthAt(pixel + ivec2(1, 1));
    // Stores outside an image have no effect: the edges need no test.
    imageStore(depth0, pixel, vec4(d0));
    imageStore(depth0, pixel + ivec2(1, 0), vec4(d1));
    imageStore(depth0, pixel + ivec2(0, 1), vec4(d2));
    imageStore(depth0, pixel + ivec2(1, 1), vec4(d3));

    float level1 = depthFilter(d0, d1, d2, d3);
    imageStore(depth1, base, vec4(level1));
    scratch[local.x][local.y] = level1;
    barrier();

    if (all(equal(local % 2, ivec2(0)))) {
        float level2 = depthFilter(scratch[local.x][local.y], scratch[local.x + 1][local.y],
                                   scratch[local.x][local.y + 1], scratch[local.x + 1][local.y + 1]);
        imageStore(depth2, base / 2, vec4(level2));
        scratch[local.x][local.y] = level2;
    }
    barrier();

    if (all(equal(local % 4, ivec2(0)))) {
        float level3 = depthFilter(scratch[local.x][local.y], scratch[local.x + 2][local.y],
                                   scratch[local.x][local.y + 2], scratch[local.x + 2][local.y + 2]);
        imageStore(depth3, base / 4, vec4(level3));
        scratch[local.x][local.y] = level3;
    }
    barrier();

    if (all(equal(local % 8, ivec2(0)))) {
        float level4 = depthFilter(scratch[local.x][local.y], scratch[local.x + 4][local.y],
                                   scratch[local.x][local.y + 4], scratch[local.x + 4][local.y + 4]);
        imageStore(depth4, base / 8, vec4(level4));
    }
}
