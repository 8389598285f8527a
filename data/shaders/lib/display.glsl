// How the final images show the background (where no surface was drawn).

vec3 backgroundColour(vec2 texCoord)
{
    return mix(vec3(0.55, 0.58, 0.63), vec3(0.86, 0.88, 0.91), texCoord.y);
}
