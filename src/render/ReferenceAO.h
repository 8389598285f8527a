#pragma once

// Ground truth for the screen-space ambient-occlusion passes: ambient
// visibility within a radius, ray traced with Embree on worker threads over
// the scene's triangles, for the visible point and normal of every pixel of
// a G-buffer.
//
//   A(C) = (1/pi) * integral over the hemisphere around n of V_r(C, w) cos(theta) dw
//
// V_r is 1 when a ray from C (moved a little along n) in direction w hits
// nothing closer than the radius; with the linear falloff a hit at distance t
// counts t / radius instead of 0. Cosine-weighted directions make A the mean
// of V_r over the rays. Every pixel draws its directions from its own
// counter-based random sequence (seed, pixel, ray), so the image is the same
// bit for bit whatever the number of threads or the order they work in.
//
// The estimate knows its own noise: each pixel's standard error is
// sqrt(v (1 - v) / N) without falloff (the rays are Bernoulli trials) and
// sqrt(s^2 / N) with it (s^2 the rays' sample variance). Sums are kept in
// doubles, which count rays exactly far beyond any ray count in use.
//
// No GL here: the caller reads the G-buffer back and uploads the result.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Kavren {

struct ReferenceSettings {
    // World-space radius; view space has the same scale (the camera is rigid).
    float radius = 0.12f;
    int rays = 256;
    bool falloff = false;
    std::uint32_t seed = 0;
    // How far the ray origin moves along the normal, against hitting the
    // surface the point lies on (meshes span 1).
    float offset = 1e-4f;
    // Worker threads; 0 takes every hardware thread the process may use.
    int threads = 0;
    // Above 0: rays are added in rounds until the RMS standard error over
    // the geometry pixels is at most this, `rays` being the most a pixel
    // gets. The rounds are fixed, so the same inputs give the same image.
    double targetError = 0.0;
    // Traces one ray per Embree query instead of streams of them, and every
    // ray of every pixel, also where no ray could hit anything: the same
    // image, slower; kept as the check of the streams and of that skipping,
    // and as a fallback.
    bool singleRays = false;

    // singleRays is left out: it changes the speed, not the image.
    bool operator==(const ReferenceSettings& o) const
    {
        return radius == o.radius && rays == o.rays && falloff == o.falloff && seed == o.seed && offset == o.offset &&
               targetError == o.targetError;
    }
};

// An alpha-tested material's holes as the reference sees them: its mask
// texture's alpha (RGBA rows from the bottom up, as GL reads them back) at
// the nearest texel, clamped at the edges, as the G-buffer pass samples it,
// times scale; below cutoff a hit there is no hit.
struct AlphaMaskImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
    float scale = 1.0f;
    float cutoff = 0.0f;

    bool holeAt(float u, float v) const;
};

// Triangles in the space of the G-buffer's positions.
struct TriangleSoup {
    std::vector<float> positions;       // x, y, z per vertex
    std::vector<std::uint32_t> indices; // three per triangle
    // Only once a masked triangle was added: texture coordinates (u, v) per
    // vertex and the mask each triangle reads (noMask for none).
    std::vector<float> texCoords;
    std::vector<std::uint32_t> maskOf;
    std::vector<AlphaMaskImage> masks;
    static constexpr std::uint32_t noMask = 0xffffffffu;

    std::size_t triangleCount() const { return indices.size() / 3; }
    void addTriangle(const float* a, const float* b, const float* c);
    // Corners with their texture coordinates, reading masks[mask].
    void addMaskedTriangle(const float* a, const float* b, const float* c, const float* ta, const float* tb,
                           const float* tc, std::uint32_t mask);
};

// RGBA float images as GL reads them back (rows from the bottom up), laid out
// like the bundled G-buffer: position xyz with w > 0 on surfaces, 0 on the
// background; normal xyz.
struct GBufferImages {
    int width = 0;
    int height = 0;
    std::vector<float> position;
    std::vector<float> normal;
    // The camera in the same space (the origin of view space). Rays start a
    // little toward it as well as along the normal: on an inside edge the
    // interpolated position can lie just beyond the neighbouring wall, and
    // the way to the eye is the one side known to be open.
    float eye[3] = {0.0f, 0.0f, 0.0f};

    bool isGeometry(std::size_t pixel) const { return position[4 * pixel + 3] > 0.0f; }
};

// The result's layout, that of every occlusion texture of the workbench:
// visibility in r, g and b, the G-buffer's depth (position w) in a; the
// background reads (1, 1, 1, 0).
struct ReferenceImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
    // Rays traced per pixel so far (all of them once finished).
    int rays = 0;
    // Per pixel, the standard error of its value (0 on the background).
    std::vector<float> error;
    // Per pixel, half the difference of the means of its even and of its odd
    // rays: noise of the estimate's own size (variance s^2 / N) and
    // independent of it, what a perfect technique would differ by.
    std::vector<float> noise;
    // sqrt(mean(error^2)) over the geometry pixels.
    double rmsError = 0.0;
    std::size_t geometryPixels = 0;
    // Geometry pixels none of whose rays could hit a triangle (nothing in
    // front of them within the radius): counted open without tracing.
    std::size_t untracedPixels = 0;

    // The layout of `rgba` for `error`: (e, e, e, depth), background 0.
    std::vector<float> errorRgba() const;
};

class ReferenceAO {
public:
    enum class State { Idle, Running, Finished, Cancelled, Failed };

    ReferenceAO();
    // Cancels a running computation and waits for its threads.
    ~ReferenceAO();
    ReferenceAO(const ReferenceAO&) = delete;
    ReferenceAO& operator=(const ReferenceAO&) = delete;

    // Starts a computation in the background and returns at once; a running
    // one is cancelled first. False (and state Failed, with a message on
    // standard error) when the inputs do not fit or Embree cannot start.
    bool start(TriangleSoup triangles, GBufferImages gbuffer, const ReferenceSettings& settings);
    // Asks the workers to stop; they finish the tile they are in.
    void cancel();
    // Blocks until the computation has finished or stopped.
    void wait();

    State state() const { return currentState.load(); }
    // Rays per pixel traced so far, out of settings.rays.
    int raysDone() const { return publishedRays.load(); }
    // The estimate after the last completed batch of rays: every pixel has
    // the same number of rays, so a partial image is a noisier full image.
    ReferenceImage snapshot() const;
    // Seconds spent tracing (the last computation, or this one so far).
    double seconds() const;

private:
    struct Job;
    void run(Job* job);

    std::unique_ptr<Job> job;
    std::thread coordinator;
    std::atomic<State> currentState{State::Idle};
    std::atomic<int> publishedRays{0};
    mutable std::mutex publishedMutex;
    ReferenceImage published;
};

// Synchronous form: the finished image (empty when the inputs do not fit).
ReferenceImage computeReferenceAO(TriangleSoup triangles, GBufferImages gbuffer, const ReferenceSettings& settings);

} // namespace Kavren
