#version 330 compatibility

// Alchemy ambient obscurance (McGuire, Osman, Bukowski and Hennessy 2011,
// "The Alchemy screen-space ambient obscurance algorithm").
//
// Computes A = max(0, 1 - (2 sigma / s) * sum_i max(0, v_i.n + z_C beta) / (v_i.v_i + epsilon))^k
// over s points P_i of the position buffer, read on a spiral in a screen-
// space disk whose radius is the world-space radius projected at the depth
// of C (v_i = P_i - C; points farther than the radius count zero; the spiral
// turns by a per-pixel angle). An estimate of obscurance with a falloff
// chosen for speed: it does not converge to the ray-traced reference.

#include "lib/gbuffer.glsl"
#include "lib/camera.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D positionMap;   // gbufferPosition
uniform sampler2D normalMap;     // gbufferNormal
uniform float radius;            // world-space radius (view space has the same scale)
// The sum has the dimension of an inverse length, so sigma's scale follows
// the scene's: sigma equal to the radius (0.12 here, meshes span 1) darkens
// like sigma = 1 with a radius of 1.
uniform float intensity;         // sigma
uniform float contrast;          // k, the exponent
uniform float bias;              // beta: bias distance per unit of depth, against self-obscurance
uniform int sampleCount;         // s, points per pixel (at most 64)
uniform int spiralTurns;         // turns of the sampling spiral

in vec2 texCoord;
layout(location = 0) out vec4 ambientOcclusion;   // rgb: visibility (1 = unoccluded), a: depth

// About 1e-4 of the squared size of the scene (meshes span 1).
const float EPSILON = 1e-4;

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
    int count = clamp(sampleCount, 1, 64);

    // The paper's per-pixel hash of the spiral's starting angle.
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float rotation = float((3 * pixel.x ^ pixel.y + pixel.x * pixel.y) * 10);
    float radius2 = radius * radius;

    float sum = 0.0;
    for (int i = 0; i < count; ++i) {
        float alpha = (float(i) + 0.5) / float(count);
        float angle = alpha * (2.0 * PI * float(spiralTurns)) + rotation;
        vec2 uv = texCoord + alpha * radiusPixels * vec2(cos(angle), sin(angle)) / resolution;
        if (!insideScreen(uv))
            continue;
        vec4 surface = textureLod(positionMap, uv, 0.0);
        if (isBackground(surface))
            continue;
        vec3 v = surface.xyz - centre.xyz;
        float vv = dot(v, v);
        if (vv > radius2)
            continue;
        // centre.z is negative in front of the camera: the bias subtracts.
        sum += max(0.0, dot(v, normal) + centre.z * bias) / (vv + EPSILON);
    }
    float visibility = pow(max(0.0, 1.0 - 2.0 * intensity / float(count) * sum), contrast);
    ambientOcclusion = vec4(vec3(visibility), centre.w);
}
