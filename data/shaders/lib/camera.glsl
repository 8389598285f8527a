// Camera helpers for the screen-space passes. The viewer writes the camera
// matrices into every program each frame; the passes render at the size of
// the G-buffer textures (800 x 600).

uniform mat4 In_ProjectionMatrix;

// Texture coordinates ([0, 1] on screen) where a view-space point is seen.
vec2 projectToTexCoord(vec3 viewPosition)
{
    vec4 clip = In_ProjectionMatrix * vec4(viewPosition, 1.0);
    return clip.xy / clip.w * 0.5 + 0.5;
}

bool insideScreen(vec2 texCoord)
{
    return all(greaterThanEqual(texCoord, vec2(0.0))) && all(lessThanEqual(texCoord, vec2(1.0)));
}

// How many pixels a view-space length spans on screen at the given depth.
float projectedLength(float viewLength, float depth, float viewportHeight)
{
    return viewLength * In_ProjectionMatrix[1][1] * 0.5 * viewportHeight / depth;
}

// The view-space point seen at the texture coordinates at that depth (the
// distance in front of the camera): projectToTexCoord undone, jitter included.
vec3 viewPositionAt(vec2 texCoord, float depth)
{
    vec2 ndc = texCoord * 2.0 - 1.0;
    return vec3(depth * (ndc.x + In_ProjectionMatrix[2][0]) / In_ProjectionMatrix[0][0],
                depth * (ndc.y + In_ProjectionMatrix[2][1]) / In_ProjectionMatrix[1][1], -depth);
}
