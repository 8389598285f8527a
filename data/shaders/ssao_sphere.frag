#version 330 compatibility

// Sphere-sampled screen-space ambient occlusion
// (Mittring 2007, "Finding next gen: CryEngine 2").
//
// Samples points in a sphere around each visible surface point and counts
// those that lie behind the visible surface, as seen from the camera. Needs
// depth only, no normals. Half of the sphere lies behind any surface, so a
// flat wall counts about half its samples as occluded: the fraction is
// rescaled so that 0.5 reads as fully open, and only creases darken.
//
// Samples spread evenly over the ball's volume, so the fraction is the
// ball's solid share. Every sample behind the visible surface counts,
// however far behind: the rescaling needs the half of the ball beneath a
// surface counted whole, and on a surface seen obliquely the surface in
// front of those samples lies far toward the camera. Any cut-off on that
// gap (against dark halos around objects far in front) drops them and
// reads a crease seen obliquely as open.

#include "lib/gbuffer.glsl"
#include "lib/camera.glsl"
#include "lib/samples.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D positionMap;   // gbufferPosition
uniform float radius;            // sphere radius, world space (view space has the same scale; meshes span 1)
uniform float bias;              // depth difference ignored, against self-occlusion
uniform float intensity;         // exponent on the result: above 1 darkens

in vec2 texCoord;
layout(location = 0) out vec4 ambientOcclusion;   // rgb: visibility (1 = unoccluded), a: depth

void main()
{
    vec4 centre = texture(positionMap, texCoord);
    if (isBackground(centre)) {
        ambientOcclusion = AO_BACKGROUND;
        return;
    }

    int cell = patternCell();
    int count = patternSampleCount();
    float occlusion = 0.0;
    for (int s = 0; s < count; ++s) {
        vec4 u = patternSample(cell, s);
        vec3 samplePoint = centre.xyz + sphereDirection(u.xy) * ballDistance(u.z) * radius;
        vec2 uv = projectToTexCoord(samplePoint);
        if (!insideScreen(uv))
            continue;
        vec4 surface = textureLod(positionMap, uv, 0.0);
        if (isBackground(surface))
            continue;
        // Occluded: the visible surface at that pixel is in front of the sample.
        if (surface.w < -samplePoint.z - bias)
            occlusion += 1.0;
    }

    float occludedFraction = count > 0 ? occlusion / float(count) : 0.0;
    float visibility = clamp(2.0 * (1.0 - occludedFraction), 0.0, 1.0);
    ambientOcclusion = vec4(vec3(pow(visibility, intensity)), centre.w);
}
