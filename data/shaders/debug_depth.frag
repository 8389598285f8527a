#version 330 compatibility

// Debug view: depth in front of the camera, from white at nearDepth to black
// at farDepth. The defaults suit data/camera.ini on the courtyard (depths of
// about 0.6 to 2.3); the viewer's starting camera, 5 units from the centre
// of a mesh that spans about 1, sees depths of 4.5 to 5.5: tune the range in
// the dock.

#include "lib/gbuffer.glsl"

uniform sampler2D positionMap;   // gbufferPosition
uniform float nearDepth;
uniform float farDepth;

in vec2 texCoord;
layout(location = 0) out vec4 colour;

void main()
{
    vec4 position = texture(positionMap, texCoord);
    if (isBackground(position)) {
        colour = vec4(0.0, 0.0, 0.2, 1.0);
        return;
    }
    float t = clamp((position.w - nearDepth) / max(farDepth - nearDepth, 1e-6), 0.0, 1.0);
    colour = vec4(vec3(1.0 - t), 1.0);
}
