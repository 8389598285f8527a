#version 330 compatibility

// Default program of every material: draws meshes into the G-buffer (see
// lib/gbuffer.glsl). Mesh drawing feeds the vertex buffers to the three
// In_ attributes by name and sets In_WorldMatrix per sub-mesh; the viewer
// sets the camera matrices every frame.

// Pinned to location 0, which stands for the vertex position in a
// compatibility context: by the OpenGL 2 rules a draw with neither attribute
// 0 nor the fixed-function vertex array enabled makes no vertices (Mesa is
// lenient there, other drivers are not).
layout(location = 0) in vec3 In_Vertex;
in vec3 In_Normal;
in vec2 In_TextureCoord;

uniform mat4 In_WorldMatrix;
uniform mat4 In_ViewMatrix;
uniform mat4 In_ProjectionMatrix;
uniform mat4 In_NormalMatrix;   // transpose(inverse(In_ViewMatrix))

out vec3 viewPosition;
out vec3 viewNormal;
out vec2 texCoord;

void main()
{
    vec4 view = In_ViewMatrix * (In_WorldMatrix * vec4(In_Vertex, 1.0));
    viewPosition = view.xyz;
    // World matrices of sub-meshes rotate, scale and translate; for uniform
    // scales their upper 3 x 3 turns normals right up to length, and the
    // fragment shader normalises.
    viewNormal = mat3(In_NormalMatrix) * (mat3(In_WorldMatrix) * In_Normal);
    texCoord = In_TextureCoord;
    gl_Position = In_ProjectionMatrix * view;
}
