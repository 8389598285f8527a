#version 330 compatibility

// Lights the G-buffer: an ambient term darkened by the ambient occlusion,
// plus one directional light from above and behind the camera. The AO
// technique changes only the ambient term, so comparing pipelines compares
// techniques.

#include "lib/gbuffer.glsl"
#include "lib/display.glsl"

uniform sampler2D colorMap;    // gbufferColor
uniform sampler2D normalMap;   // gbufferNormal
uniform sampler2D aoMap;       // ambient visibility, 1 = unoccluded
uniform float ambient;         // strength of the ambient light
uniform float direct;          // strength of the directional light

// In view space, so the light follows the camera.
const vec3 LIGHT_DIRECTION = vec3(0.36, 0.64, 0.68);

in vec2 texCoord;
layout(location = 0) out vec4 colour;

void main()
{
    vec4 albedo = texture(colorMap, texCoord);
    if (isBackground(albedo)) {
        colour = vec4(backgroundColour(texCoord), 1.0);
        return;
    }
    vec3 normal = normalize(texture(normalMap, texCoord).xyz);
    float visibility = texture(aoMap, texCoord).r;
    float diffuse = max(dot(normal, normalize(LIGHT_DIRECTION)), 0.0);
    colour = vec4(albedo.rgb * (ambient * visibility + direct * diffuse), 1.0);
}
