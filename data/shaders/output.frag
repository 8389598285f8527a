#version 330 compatibility

// The final pass: shows one texture in the viewer.
//
// Pipelines file the texture to show under the binding "output" ("output"
// elements of pipelines.xml, or rewiring the final pass in the graph
// window). "output" is a reserved word in GLSL, so no sampler can carry that
// name; the final pass binds the texture on the unit the binding owns by
// rank instead: unit 0, as it is this program's only input. This sampler,
// bound by no input, keeps its default unit 0 and reads it.

uniform sampler2D shownTexture;

in vec2 texCoord;
layout(location = 0) out vec4 colour;

void main()
{
    colour = vec4(texture(shownTexture, texCoord).rgb, 1.0);
}
