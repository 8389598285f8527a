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
// For the motion target: last frame's camera (without jitter) and world
// matrix, this frame's jitter in pixels of the target.
uniform mat4 In_PreviousViewProjectionMatrix;
uniform mat4 In_PreviousWorldMatrix;
uniform vec2 In_Jitter;
uniform vec2 In_TargetSize;

out vec3 viewPosition;
out vec3 viewNormal;
out vec2 texCoord;
out vec4 currentClip;
out vec4 previousClip;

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
    // The jitter moves the picture, not the surface: the motion leaves it out.
    vec2 jitter = In_TargetSize.x > 0.0 ? 2.0 * In_Jitter / In_TargetSize : vec2(0.0);
    currentClip = gl_Position - vec4(jitter * gl_Position.w, 0.0, 0.0);
    previousClip = In_PreviousViewProjectionMatrix * (In_PreviousWorldMatrix * vec4(In_Vertex, 1.0));
}
