// Building blocks shared by the ambient-occlusion passes: turning pattern
// samples (coordinates in [-1, 1]) into directions and distances, and
// weighting occluders.

const float PI = 3.14159265358979;

// The occlusion passes write the visibility (1 = unoccluded) in rgb and the
// surface's depth in alpha, so that the blur needs no second texture. Where
// no surface was drawn they write this: unoccluded, depth 0.
const vec4 AO_BACKGROUND = vec4(1.0, 1.0, 1.0, 0.0);

float toUnitInterval(float u)
{
    return u * 0.5 + 0.5;
}

// Uniformly distributed direction on the unit sphere: a uniform height z
// gives equal areas (Archimedes), a uniform angle the rest.
vec3 sphereDirection(vec2 u)
{
    float z = u.x;
    float phi = PI * (u.y + 1.0);
    float r = sqrt(max(0.0, 1.0 - z * z));
    return vec3(r * cos(phi), r * sin(phi), z);
}

// Cosine-weighted direction in the hemisphere around +z. Directions near the
// normal are drawn more often, exactly as much as they matter for the light
// a surface receives, so every sample then counts the same.
vec3 cosineHemisphereDirection(vec2 u)
{
    float r = sqrt(toUnitInterval(u.x));
    float phi = PI * (u.y + 1.0);
    return vec3(r * cos(phi), r * sin(phi), sqrt(max(0.0, 1.0 - r * r)));
}

// An orthonormal frame whose third axis is the unit vector n
// (Duff et al. 2017, "Building an orthonormal basis, revisited").
mat3 tangentFrame(vec3 n)
{
    float s = n.z >= 0.0 ? 1.0 : -1.0;
    float a = -1.0 / (s + n.z);
    float b = n.x * n.y * a;
    vec3 tangent = vec3(1.0 + s * n.x * n.x * a, s * b, -s * n.x);
    vec3 bitangent = vec3(b, s + n.y * n.y * a, -n.y);
    return mat3(tangent, bitangent, n);
}

// Distance of a sample from the shaded point, as a fraction of the radius,
// spread evenly over the volume of the ball: a share of the samples is then
// the share of the ball's volume.
float ballDistance(float u)
{
    return pow(toUnitInterval(u), 1.0 / 3.0);
}

// How far the depth buffer is trusted behind a visible surface. A sample
// behind the surface seen at its pixel lies inside that surface's solid
// unless the solid is thinner than the gap between them: 1 for gaps up to
// the radius, 0 beyond, with a short linear fade just inside it, so that
// an object far in front does not darken the background around it. The
// sample itself is within the radius of the shaded point by construction;
// the surface seen is not, on a surface seen obliquely, so its distance
// from the point says nothing about whether the sample is occluded.
float thicknessWeight(float gap, float radius)
{
    return clamp((radius - gap) / (0.1 * radius), 0.0, 1.0);
}
