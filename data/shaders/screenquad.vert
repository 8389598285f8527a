#version 330 compatibility

// Vertex shader of every screen-space pass and of the final output. The
// workbench draws the screen quad in immediate mode with identity matrices:
// corners (-1, -1) to (1, 1) in gl_Vertex, texture coordinates (0, 0) to
// (1, 1) in gl_MultiTexCoord0.

out vec2 texCoord;

void main()
{
    texCoord = gl_MultiTexCoord0.xy;
    gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);
}
