#version 330 compatibility

// Shows the ambient occlusion alone, as grey: white is unoccluded.

#include "lib/gbuffer.glsl"
#include "lib/display.glsl"

uniform sampler2D aoMap;   // alpha: depth, 0 on the background

in vec2 texCoord;
layout(location = 0) out vec4 colour;

void main()
{
    vec4 occlusion = texture(aoMap, texCoord);
    colour = vec4(isBackground(occlusion) ? backgroundColour(texCoord) : occlusion.rgb, 1.0);
}
