#version 330 compatibility

// Debug view: the surface colours of the G-buffer, unlit.

uniform sampler2D colorMap;   // gbufferColor

in vec2 texCoord;
layout(location = 0) out vec4 colour;

void main()
{
    colour = vec4(texture(colorMap, texCoord).rgb, 1.0);
}
