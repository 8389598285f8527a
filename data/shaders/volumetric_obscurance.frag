#version 330 compatibility

// Volumetric obscurance (Loos and Sloan 2010, "Volumetric obscurance").
//
// Computes the empty fraction of a sphere of the world-space radius centred
// at the visible point C, from line integrals along the view direction: at
// each sample offset x_i of the view-plane disk of that radius, the sphere's
// chord spans depths z_C +- h_i (h_i = sqrt(r^2 - |x_i|^2)); what lies behind
// the visible surface at x_i counts as solid, what lies in front as empty.
// A flat surface leaves half the sphere empty, so the result is
// min(1, 2 E) with E the empty fraction. Samples come in pairs x_i, -x_i.

#include "lib/gbuffer.glsl"
#include "lib/camera.glsl"
#include "lib/samples.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D positionMap;   // gbufferPosition
uniform float radius;            // world-space radius of the sphere
uniform float intensity;         // exponent on the result: above 1 darkens (1 leaves the estimate as it is)

in vec2 texCoord;
layout(location = 0) out vec4 ambientOcclusion;   // rgb: visibility (1 = unoccluded), a: depth

// The empty length of the chord at view-plane offset x (depths increase toward the eye).
float emptyLength(vec3 centre, vec2 offset, float halfChord)
{
    vec2 uv = projectToTexCoord(centre + vec3(offset, 0.0));
    if (!insideScreen(uv))
        return halfChord;   // unknown: as much empty as solid
    vec4 surface = textureLod(positionMap, uv, 0.0);
    if (isBackground(surface))
        return 2.0 * halfChord;
    return clamp(centre.z + halfChord - surface.z, 0.0, 2.0 * halfChord);
}

void main()
{
    vec4 centre = texture(positionMap, texCoord);
    if (isBackground(centre)) {
        ambientOcclusion = AO_BACKGROUND;
        return;
    }
    int cell = patternCell();
    int count = patternSampleCount();
    float empty = 0.0;
    float total = 0.0;
    for (int s = 0; s < count; ++s) {
        vec4 u = patternSample(cell, s);
        // Even on the disk: radius from the square root of a uniform number.
        float distance = sqrt(toUnitInterval(u.x)) * radius;
        float angle = PI * (u.y + 1.0);
        vec2 offset = distance * vec2(cos(angle), sin(angle));
        float halfChord = sqrt(max(0.0, radius * radius - distance * distance));
        empty += emptyLength(centre.xyz, offset, halfChord) + emptyLength(centre.xyz, -offset, halfChord);
        total += 4.0 * halfChord;
    }
    float visibility = total > 0.0 ? min(1.0, 2.0 * empty / total) : 1.0;
    ambientOcclusion = vec4(vec3(pow(visibility, intensity)), centre.w);
}
