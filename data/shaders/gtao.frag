#version 330 compatibility

// Ground-truth ambient occlusion (Jimenez, Wu, Pesce and Jarabo 2016,
// "Practical realtime strategies for accurate indirect occlusion").
//
// Computes the integral the ray-traced reference computes, cosine-weighted
// visibility within the world-space radius, split into slices: each slice is
// the plane of the view vector and one direction across it (evenly spread
// over half a turn about the view vector, rotated per pixel), marched along
// its line on screen. Marching both ways along the direction
// finds the horizon angles h1, h2 (from the view vector); clamped to the
// hemisphere around the normal projected into the slice (angle gamma, length
// |n_p|), the slice's visibility is
//   1/4 (-cos(2 h1 - gamma) + cos gamma + 2 h1 sin gamma) + 1/4 (same with h2),
// and A is the mean of |n_p| times that over the slices (1 on any open
// surface). Points farther than the radius do not raise a horizon (a short
// linear fade before it avoids seams). The multi-bounce approximation for
// the surface's albedo is off by default, as when comparing with the reference.

#include "lib/gbuffer.glsl"
#include "lib/camera.glsl"
#include "lib/samples.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D positionMap;   // gbufferPosition
uniform sampler2D normalMap;     // gbufferNormal
uniform sampler2D colorMap;      // gbufferColor: the albedo of the multi-bounce term
uniform float radius;            // world-space radius (view space has the same scale)
uniform int sliceCount;          // screen directions per pixel (at most 16)
uniform int stepCount;           // steps on each side of a slice (at most 32)
uniform bool multiBounce;        // the multi-bounce approximation (off: the reference's quantity)

in vec2 texCoord;
layout(location = 0) out vec4 ambientOcclusion;   // rgb: visibility (1 = unoccluded), a: depth

const float HALF_PI = 1.5707963267949;
// The fade toward the radius, as a fraction of it.
const float FADE = 0.1;

float multiBounceVisibility(float visibility, float albedo)
{
    float a = 2.0404 * albedo - 0.3324;
    float b = -4.7951 * albedo + 0.6417;
    float c = 2.7552 * albedo + 0.6903;
    return max(visibility, ((visibility * a + b) * visibility + c) * visibility);
}

void main()
{
    vec4 centre = texture(positionMap, texCoord);
    if (isBackground(centre)) {
        ambientOcclusion = AO_BACKGROUND;
        return;
    }
    vec3 normal = normalize(texture(normalMap, texCoord).xyz);
    vec3 viewVector = normalize(-centre.xyz);
    vec2 resolution = vec2(textureSize(positionMap, 0));
    float radiusPixels = projectedLength(radius, centre.w, resolution.y);
    int slices = clamp(sliceCount, 1, 16);
    int steps = clamp(stepCount, 1, 32);

    // One sample of the pattern per pixel: the slices' rotation and the steps' offset.
    vec4 u = patternSampleCount() > 0 ? patternSample(patternCell(), 0) : vec4(0.0);
    float rotation = toUnitInterval(u.x);
    float jitter = toUnitInterval(u.y);

    // The slices turn evenly about the view vector itself: off the screen's
    // centre, even turns on screen would crowd them.
    vec3 across = normalize(vec3(1.0, 0.0, 0.0) - viewVector.x * viewVector);
    vec3 upward = cross(viewVector, across);

    float visibility = 0.0;
    for (int k = 0; k < slices; ++k) {
        float phi = PI * (float(k) + rotation) / float(slices);
        vec3 ortho = cos(phi) * across + sin(phi) * upward;
        vec3 axis = cross(ortho, viewVector);
        // Where the slice runs on screen: toward the projection of a point a little along it.
        vec2 towards = (projectToTexCoord(centre.xyz + ortho * (0.01 * centre.w)) - texCoord) * resolution;
        if (dot(towards, towards) < 1e-12)
            continue;
        vec2 direction = normalize(towards);
        vec3 projectedNormal = normal - axis * dot(normal, axis);
        float normalLength = length(projectedNormal);
        if (normalLength < 1e-6)
            continue;
        float cosGamma = clamp(dot(projectedNormal, viewVector) / normalLength, -1.0, 1.0);
        float gamma = (dot(ortho, projectedNormal) >= 0.0 ? 1.0 : -1.0) * acos(cosGamma);

        // Cosines of the horizon angles, starting at the hemisphere's edge:
        // side 0 along -direction (h1 <= gamma), side 1 along +direction.
        float horizonCos[2] = float[2](cos(gamma - HALF_PI), cos(gamma + HALF_PI));
        float lowest[2] = float[2](horizonCos[0], horizonCos[1]);
        for (int side = 0; side < 2; ++side) {
            vec2 stepDirection = (side == 0 ? -direction : direction) / resolution;
            for (int i = 0; i < steps; ++i) {
                float t = (float(i) + jitter) / float(steps);
                // Denser near the point, where occluders matter most; at least a pixel away.
                float pixels = max(1.0, t * t * radiusPixels);
                vec2 uv = texCoord + stepDirection * pixels;
                if (!insideScreen(uv))
                    break;
                vec4 surface = textureLod(positionMap, uv, 0.0);
                if (isBackground(surface))
                    continue;
                // The nearest texel lies up to half a pixel off the slice:
                // its horizon is taken within the slice's plane.
                vec3 toSample = surface.xyz - centre.xyz;
                float distance = length(toSample);
                toSample -= axis * dot(toSample, axis);
                float inSlice = length(toSample);
                if (inSlice < 1e-6)
                    continue;
                float weight = clamp((radius - distance) / (FADE * radius), 0.0, 1.0);
                float sampleCos = mix(lowest[side], dot(toSample / inSlice, viewVector), weight);
                horizonCos[side] = max(horizonCos[side], sampleCos);
            }
        }
        float h1 = gamma + max(-acos(horizonCos[0]) - gamma, -HALF_PI);
        float h2 = gamma + min(acos(horizonCos[1]) - gamma, HALF_PI);
        float sinGamma = sin(gamma);
        float arc = 0.25 * (-cos(2.0 * h1 - gamma) + cosGamma + 2.0 * h1 * sinGamma) +
                    0.25 * (-cos(2.0 * h2 - gamma) + cosGamma + 2.0 * h2 * sinGamma);
        visibility += normalLength * arc;
    }
    visibility = clamp(visibility / float(slices), 0.0, 1.0);
    if (multiBounce) {
        vec3 albedo = texture(colorMap, texCoord).rgb;
        visibility = multiBounceVisibility(visibility, dot(albedo, vec3(0.2126, 0.7152, 0.0722)));
    }
    ambientOcclusion = vec4(vec3(visibility), centre.w);
}
