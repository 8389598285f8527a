#version 330 compatibility

// Normal-oriented hemisphere SSAO (as in Bavoil and Sainz 2008's overview,
// and many engines since).
//
// Like the sphere version, but the samples lie in the hemisphere above the
// surface, around its normal: no sample starts out behind the surface, so a
// flat wall stays unoccluded and every occluded sample means real geometry
// above the point. Directions are cosine-weighted, so each sample counts the
// same, and each sample sits at the full radius: one inside solid geometry
// there means the ray toward it met that geometry within the radius, which
// is what the reference counts. A sample nearer the point would only ask
// about a shorter ray, and read a crease lighter than it is.

#include "lib/gbuffer.glsl"
#include "lib/camera.glsl"
#include "lib/samples.glsl"
#include "lib/occlusion.glsl"

uniform sampler2D positionMap;   // gbufferPosition
uniform sampler2D normalMap;     // gbufferNormal
uniform float radius;            // hemisphere radius, world space (view space has the same scale)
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
    vec3 normal = normalize(texture(normalMap, texCoord).xyz);
    mat3 frame = tangentFrame(normal);

    int cell = patternCell();
    int count = patternSampleCount();
    float occlusion = 0.0;
    for (int s = 0; s < count; ++s) {
        vec4 u = patternSample(cell, s);
        vec3 direction = frame * cosineHemisphereDirection(u.xy);
        vec3 samplePoint = centre.xyz + direction * radius;
        vec2 uv = projectToTexCoord(samplePoint);
        if (!insideScreen(uv))
            continue;
        vec4 surface = textureLod(positionMap, uv, 0.0);
        if (isBackground(surface))
            continue;
        float gap = -samplePoint.z - surface.w;
        if (gap > bias)
            occlusion += thicknessWeight(gap, radius);
    }

    float visibility = count > 0 ? 1.0 - occlusion / float(count) : 1.0;
    ambientOcclusion = vec4(vec3(pow(clamp(visibility, 0.0, 1.0), intensity)), centre.w);
}
