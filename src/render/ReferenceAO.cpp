#include "render/ReferenceAO.h"

#include "platform/Machine.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

namespace Kavren {

namespace {

using Clock = std::chrono::steady_clock;

// Pixels per work unit: small enough that two threads finish a batch
// together, large enough that taking a unit costs nothing.
const std::size_t pixelsPerUnit = 512;

// splitmix64's finaliser: a counter-based generator, so a pixel's random
// numbers depend on nothing but the seed, the pixel and the ray.
std::uint64_t mix(std::uint64_t z)
{
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A pixel's key into the generator, hashed once for all its rays.
std::uint64_t pixelKey(std::uint32_t seed, std::uint32_t pixel) { return mix((std::uint64_t(seed) << 32) | pixel); }

// Directions are made this many at a time: fixed-length loops over small
// arrays, which the compiler turns into vector code.
const int raysPerBlock = 16;

// The directions of rays firstRay ... firstRay + raysPerBlock - 1 of a pixel
// around its unit normal n (frame t, b): two uniform numbers in [0, 1) with
// 24 bits each per ray, their points spread evenly on the unit disk, lifted
// to the hemisphere (so z stays at least 2^-12). The angle's sine and cosine
// come from its octant and the Taylor series over an eighth of a turn
// (their remainders below 2e-9, under float rounding), in plain arithmetic
// that vectorises, instead of libm one ray at a time.
void rayDirections(std::uint64_t key, std::uint32_t firstRay, const float n[3], const float t[3], const float b[3],
                   float dx[raysPerBlock], float dy[raysPerBlock], float dz[raysPerBlock])
{
    std::uint32_t radial[raysPerBlock], angular[raysPerBlock];
    for (int k = 0; k < raysPerBlock; ++k) {
        const std::uint64_t bits = mix(key ^ (firstRay + std::uint32_t(k)));
        radial[k] = static_cast<std::uint32_t>(bits >> 40);
        angular[k] = static_cast<std::uint32_t>((bits >> 8) & 0xffffffu);
    }
    const float scale = 1.0f / 16777216.0f;
    for (int k = 0; k < raysPerBlock; ++k) {
        const float u1 = static_cast<float>(static_cast<std::int32_t>(radial[k])) * scale;
        // The octant from the top three bits, the angle within it from the
        // rest, mirrored in the odd octants so the series runs from 0 to
        // pi / 4 in every one.
        const std::uint32_t octant = angular[k] >> 21;
        const std::int32_t within = static_cast<std::int32_t>(angular[k] & 0x1fffffu);
        const std::int32_t mirrored = (octant & 1u) ? 0x200000 - within : within;
        const float a = static_cast<float>(mirrored) * (6.28318530717958648f * scale);
        const float a2 = a * a;
        const float sine =
            a * (1.0f + a2 * (-1.0f / 6.0f + a2 * (1.0f / 120.0f + a2 * (-1.0f / 5040.0f + a2 * (1.0f / 362880.0f)))));
        const float cosine =
            1.0f +
            a2 * (-0.5f + a2 * (1.0f / 24.0f + a2 * (-1.0f / 720.0f + a2 * (1.0f / 40320.0f - a2 / 3628800.0f))));
        // In an odd octant the angle within its quadrant is pi / 2 less the
        // mirrored one: sine and cosine swap. Quadrant q then turns the
        // point by q quarter turns.
        const bool swap = (octant & 1u) != 0;
        float c = swap ? sine : cosine, s = swap ? cosine : sine;
        const std::uint32_t quadrant = octant >> 1;
        const float c1 = (quadrant & 1u) ? -s : c, s1 = (quadrant & 1u) ? c : s;
        c = (quadrant & 2u) ? -c1 : c1;
        s = (quadrant & 2u) ? -s1 : s1;
        const float radius = std::sqrt(u1);
        const float x = radius * c, y = radius * s, z = std::sqrt(1.0f - u1);
        dx[k] = t[0] * x + b[0] * y + n[0] * z;
        dy[k] = t[1] * x + b[1] * y + n[1] * z;
        dz[k] = t[2] * x + b[2] * y + n[2] * z;
    }
}

// A ray from origin along d, up to the radius, with nothing hit yet.
void setRay(RTCRayHit& hit, const float origin[3], const float d[3], float radius)
{
    hit.ray.org_x = origin[0];
    hit.ray.org_y = origin[1];
    hit.ray.org_z = origin[2];
    hit.ray.dir_x = d[0];
    hit.ray.dir_y = d[1];
    hit.ray.dir_z = d[2];
    hit.ray.tnear = 0.0f;
    hit.ray.tfar = radius;
    hit.ray.time = 0.0f;
    hit.ray.mask = 0xffffffffu;
    hit.ray.id = 0;
    hit.ray.flags = 0;
    hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    hit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
}

// Rays per stream query: enough for Embree to regroup them into packets,
// few enough to stay in cache and to look for cancellation often.
const std::size_t raysPerStream = 1024;

// An orthonormal frame whose third axis is the unit vector n (Duff et al.
// 2017), the same construction the hemisphere SSAO shader uses.
void tangentFrame(const float n[3], float t[3], float b[3])
{
    // Taking the sign of n[2] keeps s + n[2] at least 1 in magnitude, so the division holds up at
    // both poles. For n = (0, 0, -1), s is -1 and a is 0.5, giving t = (1, 0, 0) and b = (0, -1,
    // 0).
    const float s = n[2] >= 0.0f ? 1.0f : -1.0f;
    const float a = -1.0f / (s + n[2]);
    const float c = n[0] * n[1] * a;
    t[0] = 1.0f + s * n[0] * n[0] * a;
    t[1] = s * c;
    t[2] = -s * n[0];
    b[0] = c;
    b[1] = s + n[1] * n[1] * a;
    b[2] = -n[1];
}

// The batches of rays each pixel receives in turn: a quick first estimate,
// then doubling, so a viewer sees the noise fall while it waits.
std::vector<int> batchesOf(int rays)
{
    std::vector<int> batches;
    int done = 0;
    while (done < rays) {
        // For 256 rays this gives 8, 8, 16, 32, 64, 128; for 20 it gives 8, 8, 4, the last batch
        // being cut to what remains. Zero rays give no batch.
        const int size = std::min(std::max(8, done), rays - done);
        batches.push_back(size);
        done += size;
    }
    return batches;
}

void reportDeviceError(RTCDevice device, const char* what)
{
    // When device creation fails there is no device to ask, and Embree keeps that error for the
    // calling thread under a null device.
    const RTCError error = device ? rtcGetDeviceError(device) : rtcGetDeviceError(nullptr);
    std::cerr << "reference AO: " << what << " (Embree error " << static_cast<int>(error) << ")" << std::endl;
}

} // namespace

void TriangleSoup::addTriangle(const float* a, const float* b, const float* c)
{
    const auto first = static_cast<std::uint32_t>(positions.size() / 3);
    for (const float* p : {a, b, c})
        positions.insert(positions.end(), p, p + 3);
    indices.insert(indices.end(), {first, first + 1, first + 2});
    if (!maskOf.empty()) {
        texCoords.resize(2 * (positions.size() / 3), 0.0f);
        maskOf.push_back(noMask);
    }
}

void TriangleSoup::addMaskedTriangle(const float* a, const float* b, const float* c, const float* ta, const float* tb,
                                     const float* tc, std::uint32_t mask)
{
    if (maskOf.empty()) {
        texCoords.assign(2 * (positions.size() / 3), 0.0f);
        maskOf.assign(triangleCount(), noMask);
    }
    const auto first = static_cast<std::uint32_t>(positions.size() / 3);
    for (const float* p : {a, b, c})
        positions.insert(positions.end(), p, p + 3);
    for (const float* t : {ta, tb, tc})
        texCoords.insert(texCoords.end(), t, t + 2);
    indices.insert(indices.end(), {first, first + 1, first + 2});
    maskOf.push_back(mask);
}

bool AlphaMaskImage::holeAt(float u, float v) const
{
    if (width <= 0 || height <= 0 || rgba.size() < std::size_t(4) * width * height)
        return false;
    auto texel = [](float t, int size) {
        const float scaled = std::floor(t * static_cast<float>(size));
        return std::isfinite(scaled) ? static_cast<int>(std::min(std::max(scaled, 0.0f), float(size - 1))) : 0;
    };
    const std::size_t at = std::size_t(texel(v, height)) * width + texel(u, width);
    return rgba[4 * at + 3] * scale < cutoff;
}

namespace {

// What the filter function reads: the masked triangles' texture
// coordinates and masks, kept by the job once the triangles went to Embree.
struct MaskedTriangles {
    std::vector<std::uint32_t> indices;
    std::vector<float> texCoords;
    std::vector<std::uint32_t> maskOf;
    std::vector<AlphaMaskImage> masks;
};

// Hits on a masked texel are no hits: the ray goes on, as the G-buffer pass
// shows what lies behind.
void skipMaskedTexels(const RTCFilterFunctionNArguments* args)
{
    const auto* masked = static_cast<const MaskedTriangles*>(args->geometryUserPtr);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] != -1)
            continue;
        const unsigned triangle = RTCHitN_primID(args->hit, args->N, i);
        if (triangle >= masked->maskOf.size() || masked->maskOf[triangle] >= masked->masks.size())
            continue;
        const float u = RTCHitN_u(args->hit, args->N, i), v = RTCHitN_v(args->hit, args->N, i);
        const std::uint32_t* corner = &masked->indices[3 * std::size_t(triangle)];
        float t[2];
        for (int k = 0; k < 2; ++k)
            t[k] = (1.0f - u - v) * masked->texCoords[2 * corner[0] + k] + u * masked->texCoords[2 * corner[1] + k] +
                   v * masked->texCoords[2 * corner[2] + k];
        if (masked->masks[masked->maskOf[triangle]].holeAt(t[0], t[1]))
            args->valid[i] = 0;
    }
}

// The directions in which a ray of a pixel could hit one triangle: a hit on
// the plane at distance h from the origin, along unit m, within the radius,
// has d . m = h / t >= h / radius, and heads into the cone around `axis`
// that holds the triangle as seen from the origin (coneLeast -2 where the
// triangle is too near to tell). Rays outside every cap of their pixel
// escape without tracing.
struct Cap {
    float m[3];
    float least;
    float axis[3];
    float coneLeast;
};

// Caps a pixel keeps at most; with more triangles near it every ray of it is
// traced.
const int capsPerPixel = 24;
const std::uint8_t traceEveryRay = 0xff;

// What a pixel's point query looks for: the triangles that one of its rays
// could hit, as caps. A hit lies within the radius of the origin, and in front of the
// plane through the origin across the normal, as every ray leaves that plane
// forward (the cosine-weighted directions keep z above 2^-12). A triangle
// wholly behind that plane, such as the surface the point lies on, cannot be
// hit: where a ray's line crosses it, its distance is a convex combination of
// the corners' depths along the ray, negative by at least the margin, and
// Embree's watertight test gets it within a few float steps of the corners'
// distances, so such a triangle is passed over while those steps stay far
// below the margin. The same rounding, in the triangle's distance, and the
// rays' lengths (not quite 1) and float dot products widen each cap.
struct NearQuery {
    const float* vertices;
    const std::uint32_t* corners;
    double origin[3];
    double normal[3];
    double reach;
    // How far behind the plane a triangle must lie to be passed over: half
    // the origin's offset, which the point's own surface lies behind.
    double margin;
    Cap caps[capsPerPixel];
    int count = 0;
    bool everyRay = false;
};

// The squared distance from p to the triangle abc (Ericson, Real-Time
// Collision Detection 5.1.5), in doubles.
double squaredDistanceToTriangle(const double p[3], const double a[3], const double b[3], const double c[3])
{
    auto sub = [](const double* x, const double* y, double* out) {
        for (int k = 0; k < 3; ++k)
            out[k] = x[k] - y[k];
    };
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    double ab[3], ac[3], ap[3], bp[3], cp[3], q[3];
    sub(b, a, ab);
    sub(c, a, ac);
    sub(p, a, ap);
    auto at = [&](double v, double w) {
        for (int k = 0; k < 3; ++k)
            q[k] = a[k] + v * ab[k] + w * ac[k];
        double d[3];
        sub(p, q, d);
        return dot(d, d);
    };
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return at(0.0, 0.0);
    sub(p, b, bp);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3)
        return at(1.0, 0.0);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
        return at(d1 / (d1 - d3), 0.0);
    sub(p, c, cp);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6)
        return at(0.0, 1.0);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
        return at(0.0, d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at(1.0 - w, w);
    }
    const double denominator = 1.0 / (va + vb + vc);
    return at(vb * denominator, vc * denominator);
}

bool addCap(RTCPointQueryFunctionArguments* args)
{
    auto* query = static_cast<NearQuery*>(args->userPtr);
    const std::uint32_t* corner = &query->corners[3 * std::size_t(args->primID)];
    double v[3][3];
    double front = -1e300, farthest = 0.0;
    for (int j = 0; j < 3; ++j) {
        double along = 0.0, squared = 0.0;
        for (int k = 0; k < 3; ++k) {
            v[j][k] = query->vertices[3 * std::size_t(corner[j]) + k];
            const double offset = v[j][k] - query->origin[k];
            along += offset * query->normal[k];
            squared += offset * offset;
        }
        front = std::max(front, along);
        farthest = std::max(farthest, squared);
    }
    const double rounding = 32.0 * std::numeric_limits<float>::epsilon() * std::sqrt(farthest);
    if (front <= -query->margin && 4.0 * rounding < query->margin)
        return false;
    const double distance = std::sqrt(squaredDistanceToTriangle(query->origin, v[0], v[1], v[2]));
    if (distance > query->reach)
        return false;
    double e1[3], e2[3], m[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = v[1][k] - v[0][k];
        e2[k] = v[2][k] - v[0][k];
    }
    m[0] = e1[1] * e2[2] - e1[2] * e2[1];
    m[1] = e1[2] * e2[0] - e1[0] * e2[2];
    m[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (!(length > 0.0) || query->count == capsPerPixel) {
        // No plane to go by, or too many: every ray is traced; shrinking
        // the query to nothing ends it.
        query->everyRay = true;
        args->query->radius = 0.0f;
        return true;
    }
    double h = 0.0;
    for (int k = 0; k < 3; ++k) {
        m[k] /= length;
        h += (v[0][k] - query->origin[k]) * m[k];
    }
    const double sign = h < 0.0 ? -1.0 : 1.0;
    Cap& cap = query->caps[query->count++];
    for (int k = 0; k < 3; ++k)
        cap.m[k] = static_cast<float>(sign * m[k]);
    cap.least = static_cast<float>((sign * h - rounding) / (query->reach + rounding) - 1e-6);
    // The cone: the directions to the corners span the directions to every
    // point of the triangle, and a cap narrower than a hemisphere around
    // their mean that holds the corners holds those too. The rounding moves
    // a hit by at most `rounding`, turning its direction by at most
    // rounding / distance; the rays' lengths differ from 1 by far less than
    // the 1e-5 added.
    cap.coneLeast = -2.0f;
    if (distance > 1000.0 * rounding) {
        double u[3][3], axis[3] = {0.0, 0.0, 0.0};
        for (int j = 0; j < 3; ++j) {
            double length2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                u[j][k] = v[j][k] - query->origin[k];
                length2 += u[j][k] * u[j][k];
            }
            for (int k = 0; k < 3; ++k) {
                u[j][k] /= std::sqrt(length2);
                axis[k] += u[j][k];
            }
        }
        const double axisLength = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        double least = 2.0;
        for (int j = 0; j < 3 && axisLength > 0.0; ++j)
            least = std::min(least, (u[j][0] * axis[0] + u[j][1] * axis[1] + u[j][2] * axis[2]) / axisLength);
        if (axisLength > 0.0 && least > 0.0) {
            for (int k = 0; k < 3; ++k)
                cap.axis[k] = static_cast<float>(axis[k] / axisLength);
            cap.coneLeast = static_cast<float>(least - rounding / distance - 1e-5);
        }
    }
    if (cap.coneLeast == -2.0f)
        cap.axis[0] = cap.axis[1] = cap.axis[2] = 0.0f;
    return false;
}

} // namespace

struct ReferenceAO::Job {
    GBufferImages gbuffer;
    ReferenceSettings settings;
    std::size_t triangleCount = 0;
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    // The pixels that show geometry, in image order.
    std::vector<std::uint32_t> pixels;
    // Per entry of `pixels`: the unit normal (or zero when the G-buffer has
    // none there), the ray origin, and the sums over the rays so far of the
    // visibility, of its square and of the odd rays' visibility.
    std::vector<float> normals;
    std::vector<float> origins;
    std::vector<double> sums;
    std::vector<double> squares;
    std::vector<double> oddSums;
    // Per entry of `pixels`, found before its first ray: how many caps it
    // has (traceEveryRay: none, all its rays are traced), and where its
    // work unit's list holds them. No cap: no triangle lies where a ray of
    // it could hit one, and no ray needs tracing. The sums of the rays not
    // traced are those tracing them would give.
    std::vector<std::uint8_t> capCount;
    std::vector<std::uint32_t> capFirst;
    std::vector<std::vector<Cap>> unitCaps;
    // The triangles once more, for those point queries.
    std::vector<float> vertices;
    std::vector<std::uint32_t> corners;
    std::unique_ptr<MaskedTriangles> masked;
    std::atomic<bool> cancelled{false};
    Clock::time_point started;
    std::atomic<double> seconds{0.0};

    ~Job()
    {
        // prepare() can fail before either handle exists, so both are tested.
        if (scene)
            rtcReleaseScene(scene);
        if (device)
            rtcReleaseDevice(device);
    }

    bool prepare(TriangleSoup& triangles, int threads);
    void trace(std::size_t unit, int firstRay, int rayCount);
    void findCaps(std::size_t entry, std::vector<Cap>& caps);
    ReferenceImage image(int rays) const;
};

bool ReferenceAO::Job::prepare(TriangleSoup& triangles, int threads)
{
    const std::string config = "threads=" + std::to_string(threads);
    device = rtcNewDevice(config.c_str());
    if (!device) {
        reportDeviceError(nullptr, "no ray-tracing device");
        return false;
    }
    scene = rtcNewScene(device);
    // Watertight intersection: whether a ray is blocked then does not depend
    // on how the hierarchy was built, so neither does the image.
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
    triangleCount = triangles.triangleCount();
    if (triangleCount > 0) {
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        const std::size_t vertexCount = triangles.positions.size() / 3;
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), vertexCount));
        auto* indices = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(std::uint32_t), triangleCount));
        if (!vertices || !indices) {
            rtcReleaseGeometry(geometry);
            reportDeviceError(device, "no memory for the scene's triangles");
            return false;
        }
        std::memcpy(vertices, triangles.positions.data(), vertexCount * 3 * sizeof(float));
        std::memcpy(indices, triangles.indices.data(), triangleCount * 3 * sizeof(std::uint32_t));
        this->vertices = triangles.positions;
        corners = triangles.indices;
        if (!triangles.maskOf.empty() && !triangles.masks.empty()) {
            masked.reset(new MaskedTriangles{std::move(triangles.indices), std::move(triangles.texCoords),
                                             std::move(triangles.maskOf), std::move(triangles.masks)});
            rtcSetGeometryUserData(geometry, masked.get());
            rtcSetGeometryIntersectFilterFunction(geometry, skipMaskedTexels);
            rtcSetGeometryOccludedFilterFunction(geometry, skipMaskedTexels);
        }
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(scene);
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE) {
        reportDeviceError(device, "the scene's hierarchy could not be built");
        return false;
    }
    // The triangles live in Embree's buffers now.
    triangles = TriangleSoup();

    const std::size_t count = static_cast<std::size_t>(gbuffer.width) * gbuffer.height;
    for (std::size_t p = 0; p < count; ++p) {
        if (!gbuffer.isGeometry(p))
            continue;
        pixels.push_back(static_cast<std::uint32_t>(p));
        const float* n = &gbuffer.normal[4 * p];
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const bool usable = std::isfinite(length) && length > 0.0f;
        float unit[3];
        for (int k = 0; k < 3; ++k) {
            unit[k] = usable ? n[k] / length : 0.0f;
            normals.push_back(unit[k]);
        }
        const float* c = &gbuffer.position[4 * p];
        float toEye[3] = {gbuffer.eye[0] - c[0], gbuffer.eye[1] - c[1], gbuffer.eye[2] - c[2]};
        const float distance = std::sqrt(toEye[0] * toEye[0] + toEye[1] * toEye[1] + toEye[2] * toEye[2]);
        for (float& v : toEye)
            v = std::isfinite(distance) && distance > 0.0f ? v / distance : 0.0f;
        for (int k = 0; k < 3; ++k)
            origins.push_back(c[k] + (unit[k] + toEye[k]) * settings.offset);
    }
    capCount.assign(pixels.size(), traceEveryRay);
    capFirst.assign(pixels.size(), 0);
    unitCaps.assign((pixels.size() + pixelsPerUnit - 1) / pixelsPerUnit, std::vector<Cap>());
    sums.assign(pixels.size(), 0.0);
    squares.assign(pixels.size(), 0.0);
    oddSums.assign(pixels.size(), 0.0);
    return true;
}

// The caps of entry `entry`, added to its unit's list. The reach has room
// for the rays' lengths (not quite 1) and the query's float box tests.
void ReferenceAO::Job::findCaps(std::size_t entry, std::vector<Cap>& caps)
{
    const float* origin = &origins[3 * entry];
    const float* normal = &normals[3 * entry];
    NearQuery query{vertices.data(),
                    corners.data(),
                    {origin[0], origin[1], origin[2]},
                    {normal[0], normal[1], normal[2]},
                    1.001 * settings.radius + 1e-5,
                    0.5 * double(settings.offset),
                    {},
                    0,
                    false};
    RTCPointQuery point;
    point.x = origin[0];
    point.y = origin[1];
    point.z = origin[2];
    point.time = 0.0f;
    point.radius = static_cast<float>(query.reach);
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);
    rtcPointQuery(scene, &point, &context, addCap, &query);
    if (query.everyRay)
        return;
    capCount[entry] = static_cast<std::uint8_t>(query.count);
    capFirst[entry] = static_cast<std::uint32_t>(caps.size());
    caps.insert(caps.end(), query.caps, query.caps + query.count);
}

// Rays firstRay ... firstRay + rayCount - 1 of the pixels of work unit
// `unit`, added to their sums in ray order. A cancelled job stops within a
// few thousand rays; its sums are then of no use.
void ReferenceAO::Job::trace(std::size_t unit, int firstRay, int rayCount)
{
    const std::size_t begin = unit * pixelsPerUnit, end = std::min(begin + pixelsPerUnit, pixels.size());
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_INCOHERENT;
    const float radius = settings.radius;
    const bool single = settings.singleRays;
    // Streams are traced whole, then the results of all rays made meanwhile
    // (those outside every cap counted open) are added ray by ray in the
    // order they were made, so each pixel adds the same numbers in the same
    // order as tracing one ray at a time would.
    std::vector<RTCRayHit> stream(single ? 1 : raysPerStream);
    const std::uint32_t untraced = 0xffffffffu;
    std::vector<std::uint32_t> entryOf(single ? 1 : 4 * raysPerStream);
    std::vector<std::uint32_t> rayOf(entryOf.size());
    std::vector<std::uint32_t> slotOf(entryOf.size());
    std::size_t filled = 0, made = 0;
    int sinceCheck = 0;
    auto flush = [&] {
        const auto count = static_cast<unsigned>(filled);
        if (triangleCount == 0 || filled == 0) {
            // Nothing to hit, or nothing to trace.
        } else if (single && !settings.falloff) {
            rtcOccluded1(scene, &context, &stream[0].ray);
        } else if (single) {
            rtcIntersect1(scene, &context, &stream[0]);
        } else if (!settings.falloff) {
            rtcOccluded1M(scene, &context, &stream[0].ray, count, sizeof(RTCRayHit));
        } else {
            rtcIntersect1M(scene, &context, stream.data(), count, sizeof(RTCRayHit));
        }
        for (std::size_t k = 0; k < made; ++k) {
            double visibility = 1.0;
            if (slotOf[k] == untraced) {
                // Outside every cap: open.
            } else if (!settings.falloff) {
                const RTCRayHit& hit = stream[slotOf[k]];
                // Embree marks a blocked ray with tfar = -inf.
                visibility = hit.ray.tfar >= 0.0f ? 1.0 : 0.0;
            } else if (stream[slotOf[k]].hit.geomID != RTC_INVALID_GEOMETRY_ID) {
                visibility = std::min(1.0f, stream[slotOf[k]].ray.tfar / radius);
            }
            const std::size_t i = entryOf[k];
            sums[i] += visibility;
            squares[i] += visibility * visibility;
            if (rayOf[k] & 1)
                oddSums[i] += visibility;
        }
        sinceCheck += static_cast<int>(made);
        filled = 0;
        made = 0;
    };
    for (std::size_t i = begin; i < end; ++i) {
        const float* n = &normals[3 * i];
        if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) {
            // No normal, no hemisphere: counted open.
            sums[i] += rayCount;
            squares[i] += rayCount;
            oddSums[i] += (firstRay + rayCount) / 2 - firstRay / 2;
            continue;
        }
        const float* origin = &origins[3 * i];
        if (firstRay == 0 && !single && triangleCount > 0)
            findCaps(i, unitCaps[unit]);
        const int caps = capCount[i];
        if (caps == 0) {
            sums[i] += rayCount;
            squares[i] += rayCount;
            oddSums[i] += (firstRay + rayCount) / 2 - firstRay / 2;
            continue;
        }
        float t[3], b[3];
        tangentFrame(n, t, b);
        const std::uint64_t key = pixelKey(settings.seed, pixels[i]);
        const Cap* cap = caps == traceEveryRay ? nullptr : &unitCaps[unit][capFirst[i]];
        float dx[raysPerBlock], dy[raysPerBlock], dz[raysPerBlock];
        std::uint8_t traced[raysPerBlock];
        for (int r = firstRay; r < firstRay + rayCount; ++r) {
            // Blocks start at multiples of their size whatever the batches,
            // so a ray's direction depends on its number alone.
            const int inBlock = r % raysPerBlock;
            if (inBlock == 0 || r == firstRay) {
                rayDirections(key, static_cast<std::uint32_t>(r - inBlock), n, t, b, dx, dy, dz);
                for (int k = 0; k < raysPerBlock; ++k)
                    traced[k] = cap ? 0 : 1;
                for (int c = 0; cap && c < caps; ++c)
                    for (int k = 0; k < raysPerBlock; ++k)
                        traced[k] |= (dx[k] * cap[c].m[0] + dy[k] * cap[c].m[1] + dz[k] * cap[c].m[2] >= cap[c].least) &
                                     (dx[k] * cap[c].axis[0] + dy[k] * cap[c].axis[1] + dz[k] * cap[c].axis[2] >=
                                      cap[c].coneLeast);
            }
            entryOf[made] = static_cast<std::uint32_t>(i);
            rayOf[made] = static_cast<std::uint32_t>(r);
            slotOf[made] = untraced;
            if (traced[inBlock]) {
                const float d[3] = {dx[inBlock], dy[inBlock], dz[inBlock]};
                setRay(stream[filled], origin, d, radius);
                slotOf[made] = static_cast<std::uint32_t>(filled++);
            }
            if (++made == entryOf.size() || filled == stream.size()) {
                flush();
                if (sinceCheck >= 4096) {
                    if (cancelled.load(std::memory_order_relaxed))
                        return;
                    sinceCheck = 0;
                }
            }
        }
    }
    flush();
}

ReferenceImage ReferenceAO::Job::image(int rays) const
{
    ReferenceImage out;
    out.width = gbuffer.width;
    out.height = gbuffer.height;
    out.rays = rays;
    out.geometryPixels = pixels.size();
    out.untracedPixels = static_cast<std::size_t>(std::count(capCount.begin(), capCount.end(), std::uint8_t(0)));
    const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
    out.rgba.assign(4 * count, 1.0f);
    out.error.assign(count, 0.0f);
    out.noise.assign(count, 0.0f);
    for (std::size_t p = 0; p < count; ++p)
        out.rgba[4 * p + 3] = 0.0f;
    const double n = rays;
    const double half = rays / 2;
    double squaredErrors = 0.0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::size_t p = pixels[i];
        const double mean = sums[i] / n;
        // Binomial without falloff; with it the rays' sample variance.
        const double variance = settings.falloff && rays > 1 ? std::max(0.0, (squares[i] - n * mean * mean) / (n - 1.0))
                                                             : mean * (1.0 - mean);
        const double error = std::sqrt(std::max(0.0, variance) / n);
        squaredErrors += error * error;
        float* rgba = &out.rgba[4 * p];
        rgba[0] = rgba[1] = rgba[2] = static_cast<float>(mean);
        rgba[3] = gbuffer.position[4 * p + 3];
        out.error[p] = static_cast<float>(error);
        if (half > 0.0)
            out.noise[p] = static_cast<float>(0.5 * ((sums[i] - oddSums[i]) / (n - half) - oddSums[i] / half));
    }
    out.rmsError = pixels.empty() ? 0.0 : std::sqrt(squaredErrors / static_cast<double>(pixels.size()));
    return out;
}

ReferenceAO::ReferenceAO() = default;

ReferenceAO::~ReferenceAO()
{
    cancel();
    wait();
}

bool ReferenceAO::start(TriangleSoup triangles, GBufferImages gbuffer, const ReferenceSettings& settings)
{
    cancel();
    wait();
    const std::size_t pixelCount = static_cast<std::size_t>(std::max(gbuffer.width, 0)) * std::max(gbuffer.height, 0);
    const bool fits = pixelCount > 0 && gbuffer.position.size() == 4 * pixelCount &&
                      gbuffer.normal.size() == 4 * pixelCount && settings.rays > 0 && settings.radius > 0.0f &&
                      triangles.indices.size() % 3 == 0 &&
                      std::all_of(triangles.indices.begin(), triangles.indices.end(),
                                  [&](std::uint32_t i) { return i < triangles.positions.size() / 3; });
    if (!fits) {
        std::cerr << "reference AO: the G-buffer, the triangles or the settings do not fit together" << std::endl;
        currentState = State::Failed;
        return false;
    }
    const int threads = settings.threads > 0 ? settings.threads : Platform::hardwareThreads();

    auto next = std::make_unique<Job>();
    next->gbuffer = std::move(gbuffer);
    next->settings = settings;
    next->settings.threads = threads;
    next->started = Clock::now();
    if (!next->prepare(triangles, threads)) {
        currentState = State::Failed;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(publishedMutex);
        published = ReferenceImage();
        published.width = next->gbuffer.width;
        published.height = next->gbuffer.height;
    }
    publishedRays = 0;
    job = std::move(next);
    currentState = State::Running;
    coordinator = std::thread([this, j = job.get()] { run(j); });
    return true;
}

void ReferenceAO::run(Job* j)
{
    const std::size_t units = (j->pixels.size() + pixelsPerUnit - 1) / pixelsPerUnit;
    int done = 0;
    for (int batch : batchesOf(j->settings.rays)) {
        // A pixel gets its batches one after the other and from one thread
        // at a time, so its sum adds the same numbers in the same order
        // whatever thread takes it.
        std::atomic<std::size_t> nextUnit{0};
        auto worker = [&] {
            for (std::size_t unit = nextUnit++; unit < units && !j->cancelled; unit = nextUnit++) {
                j->trace(unit, done, batch);
            }
        };
        std::vector<std::thread> workers;
        for (int t = 1; t < j->settings.threads; ++t)
            workers.emplace_back(worker);
        worker();
        for (std::thread& w : workers)
            w.join();
        if (j->cancelled)
            break;
        done += batch;

        ReferenceImage image = j->image(done);
        const bool reached = j->settings.targetError > 0.0 && image.rmsError <= j->settings.targetError;
        {
            std::lock_guard<std::mutex> lock(publishedMutex);
            published = std::move(image);
        }
        publishedRays = done;
        j->seconds = std::chrono::duration<double>(Clock::now() - j->started).count();
        if (reached)
            break;
    }
    j->seconds = std::chrono::duration<double>(Clock::now() - j->started).count();
    currentState = j->cancelled ? State::Cancelled : State::Finished;
}

std::vector<float> ReferenceImage::errorRgba() const
{
    std::vector<float> out(4 * error.size(), 0.0f);
    for (std::size_t p = 0; p < error.size(); ++p) {
        out[4 * p] = out[4 * p + 1] = out[4 * p + 2] = error[p];
        out[4 * p + 3] = 4 * p + 3 < rgba.size() ? rgba[4 * p + 3] : 0.0f;
    }
    return out;
}

void ReferenceAO::cancel()
{
    if (job)
        job->cancelled = true;
}

void ReferenceAO::wait()
{
    if (coordinator.joinable())
        coordinator.join();
}

// Returns a copy, so the caller can keep it while the run goes on. Before the first batch
// completes it has the width and height but zero rays and an empty rgba.
ReferenceImage ReferenceAO::snapshot() const
{
    std::lock_guard<std::mutex> lock(publishedMutex);
    return published;
}

double ReferenceAO::seconds() const
{
    if (!job)
        return 0.0;
    // While running, the time is taken live from the clock; the stored value advances only when a
    // batch ends.
    if (currentState == State::Running)
        return std::chrono::duration<double>(Clock::now() - job->started).count();
    return job->seconds;
}

ReferenceImage computeReferenceAO(TriangleSoup triangles, GBufferImages gbuffer, const ReferenceSettings& settings)
{
    ReferenceAO reference;
    if (!reference.start(std::move(triangles), std::move(gbuffer), settings))
        return ReferenceImage();
    reference.wait();
    return reference.snapshot();
}

} // namespace Kavren
