#version 330 compatibility

// Horizon-based ambient occlusion (Bavoil, Sainz and Dimitrov 2008,
// "Image-space horizon-based ambient occlusion").
//
// Instead of testing points in a volume, marches along a few directions on
// screen and finds, per direction, the horizon: the highest elevation above
// the surface's tangent plane at which geometry blocks the sky. Each rise of
// the horizon adds occlusion, weighted by distance so that occluders near the
// radius fade out. Each sample of the pattern is one direction (angle from
// x, start offset along the direction from y).

#include "lib/gbuffer.glsl"
#include "lib/camera.glsl"
#include "lib/samples.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D positionMap;   // gbufferPosition
uniform sampler2D normalMap;     // gbufferNormal
uniform float radius;            // radius of influence, world space (view space has the same scale)
uniform float angleBias;         // radians: horizons lower than this are ignored (hides tessellation)
uniform float intensity;         // exponent on the result: above 1 darkens
uniform int stepCount;           // steps marched along each direction (at most 32)

in vec2 texCoord;
layout(location = 0) out vec4 ambientOcclusion;   // rgb: visibility (1 = unoccluded), a: depth

void main()
{
    vec4 centre = texture(positionMap, texCoord);
    if (isBackground(centre)) {
        ambientOcclusion = AO_BACKGROUND;
        return;
    }
    vec3 normal = normalize(texture(normalMap, texCoord).xyz);

    vec2 resolution = vec2(textureSize(positionMap, 0));
    float radiusPixels = projectedLength(radius, centre.w, resolution.y);
    int steps = clamp(stepCount, 1, 32);
    int count = patternSampleCount();
    if (radiusPixels < 2.0 || count == 0) {
        ambientOcclusion = vec4(1.0, 1.0, 1.0, centre.w);
        return;
    }
    // The first step lands at least one pixel away, so a point never finds itself.
    float stepPixels = (radiusPixels - 1.0) / float(steps);
    float sinBias = sin(angleBias);
    float radius2 = radius * radius;

    int cell = patternCell();
    float occlusion = 0.0;
    for (int d = 0; d < count; ++d) {
        vec4 u = patternSample(cell, d);
        float angle = PI * (u.x + 1.0);
        vec2 direction = vec2(cos(angle), sin(angle)) / resolution;
        float start = toUnitInterval(u.y);

        // Sine of the highest elevation found so far, starting at the biased tangent plane.
        float horizon = sinBias;
        for (int i = 0; i < steps; ++i) {
            vec2 uv = texCoord + direction * (1.0 + (float(i) + start) * stepPixels);
            if (!insideScreen(uv))
                break;
            vec4 surface = textureLod(positionMap, uv, 0.0);
            if (isBackground(surface))
                continue;
            vec3 toOccluder = surface.xyz - centre.xyz;
            float distance2 = dot(toOccluder, toOccluder);
            if (distance2 > radius2 || distance2 < 1e-10)
                continue;
            float elevation = dot(toOccluder, normal) * inversesqrt(distance2);
            if (elevation > horizon) {
                occlusion += (elevation - horizon) * (1.0 - distance2 / radius2);
                horizon = elevation;
            }
        }
    }

    float visibility = clamp(1.0 - occlusion / float(count), 0.0, 1.0);
    ambientOcclusion = vec4(vec3(pow(visibility, intensity)), centre.w);
}
