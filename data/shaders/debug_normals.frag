#version 330 compatibility

// Debug view: view-space normals as colours. x to the right shows red, y up
// green, towards the camera blue; a surface facing the camera is lilac.

#include "lib/gbuffer.glsl"

uniform sampler2D normalMap;   // gbufferNormal

in vec2 texCoord;
layout(location = 0) out vec4 colour;

void main()
{
    vec4 normal = texture(normalMap, texCoord);
    colour = isBackground(normal) ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(normal.xyz * 0.5 + 0.5, 1.0);
}
