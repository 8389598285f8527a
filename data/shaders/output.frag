#version 330 compatibility

// The final pass: shows one texture in the viewer.
//
// Pipelines hand the texture to show to this program under the binding
// "output", but "output" is a reserved word in GLSL and cannot name a
// sampler. So this program reads the texture bound as "outputImage" (see
// programs.xml): finalImage, which the last pass of every bundled pipeline
// writes. Rewire the final pass's outputImage input in the graph window to
// look at any other texture.

uniform sampler2D outputImage;

in vec2 texCoord;
layout(location = 0) out vec4 colour;

void main()
{
    colour = vec4(texture(outputImage, texCoord).rgb, 1.0);
}
