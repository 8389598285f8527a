#version 330 compatibility

// Debug view: view-space positions as colour bands that repeat every
// bandWidth units along x (red), y (green) and z (blue). Bands must run
// smoothly across each surface: breaks show where positions are wrong.

#include "lib/gbuffer.glsl"

uniform sampler2D positionMap;   // gbufferPosition
uniform float bandWidth;

in vec2 texCoord;
layout(location = 0) out vec4 colour;

void main()
{
    vec4 position = texture(positionMap, texCoord);
    if (isBackground(position)) {
        colour = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    colour = vec4(fract(position.xyz / max(bandWidth, 1e-4)), 1.0);
}
