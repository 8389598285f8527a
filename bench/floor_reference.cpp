// The floor of the reference-occlusion benchmark: a plain Embree program
// tracing what the workbench's reference traces on the benchmark asteroid.
// For each of 800 x 600 pixels a primary ray from the camera at (0, 0, 1.6)
// looking down -z (45 degree field of view) finds the visible point and its
// normal; from there 256 cosine-weighted occlusion rays within a radius of
// 0.12, on 2 threads. No GL and no workbench code.
//
//   floor_reference [rays] [threads]   wall ms of BVH build, primary and occlusion rays
//   floor_reference bvh <file> [threads]
//                                       wall ms of the BVH build alone (the corners copied into
//                                       Embree's buffers and the scene committed) over the
//                                       triangles of a model assimp reads (the research glTF
//                                       scenes), each node's meshes placed by its world matrix
//
// Run from a folder holding data/ (the bench script copies the bundled one).

#include "BenchSupport.h"

#include <embree3/rtcore.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

// OpenMesh's property arrays default-construct vectors it fills afterwards.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <atomic>
#include <thread>

namespace {

const char* const meshPath = "data/meshes/benchmark/asteroid.ply";
const int width = 800;
const int height = 600;
const float eyeZ = 1.6f;
const float radius = 0.12f;

// Each step, the add, the xor-shifts and the odd multiplies, can be undone modulo 2^64, so
// distinct inputs give distinct outputs. The sums wrap, which is defined for unsigned integers.
std::uint64_t mix(std::uint64_t z)
{
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The unit box the workbench's importer makes: centred, largest side 1.
std::vector<float> loadTriangles(const std::string& path)
{
    using TriMesh = OpenMesh::TriMesh_ArrayKernelT<>;
    TriMesh mesh;
    OpenMesh::IO::Options options;
    OpenMesh::IO::read_mesh(mesh, path, options);
    // The bounds start inverted so that the first vertex replaces both. With no vertices the
    // extent stays at -2e6, so the division below is still finite and the result is simply empty.
    float low[3] = {1e6f, 1e6f, 1e6f}, high[3] = {-1e6f, -1e6f, -1e6f};
    for (const auto v : mesh.vertices())
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], mesh.point(v)[a]);
            high[a] = std::max(high[a], mesh.point(v)[a]);
        }
    // Extents of 4, 2 and 1 give a scale of 0.25, hence a box of 1 x 0.5 x 0.25 about the origin.
    const float scale = 1.0f / std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    std::vector<float> corners;
    for (const auto f : mesh.faces())
        for (const auto v : mesh.fv_range(f))
            for (int a = 0; a < 3; ++a)
                corners.push_back((mesh.point(v)[a] - (low[a] + high[a]) * 0.5f) * scale);
    return corners;
}

// The hierarchy over the corners (three a triangle), built as the
// workbench builds it: one triangle geometry, robust intersection.
RTCScene buildScene(RTCDevice device, const std::vector<float>& corners)
{
    const std::size_t triangles = corners.size() / 9;
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates and owns both buffers, and pads the vertex one for its 16-byte reads.
    // Filling them is part of the measured build.
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), 3 * triangles));
    auto* i = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangles));
    std::copy(corners.begin(), corners.end(), v);
    // No corner is shared, so the indices just count up: triangle 2 uses corners 6, 7 and 8.
    for (unsigned k = 0; k < 3 * triangles; ++k)
        i[k] = k;
    // The geometry must be committed before the scene, whose commit builds the hierarchy.
    // Attaching gives the scene its own reference, so the local one can go; the caller releases
    // the returned scene.
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

int run(int rays, int threads)
{
    const std::vector<float> corners = loadTriangles(meshPath);
    const std::size_t triangles = corners.size() / 9;
    if (triangles == 0) {
        std::cerr << "cannot read " << meshPath << "\n";
        return 2;
    }
    // One slot a pixel. A row belongs to a single worker, so the slots are written without a lock;
    // pixels that miss the mesh keep 0.
    std::vector<float> sums(std::size_t(width) * height, 0.0f);
    std::atomic<long> hits{0};
    const Bench::Timing timing = Bench::timed([&] {
        const std::string config = "threads=" + std::to_string(threads);
        RTCDevice device = rtcNewDevice(config.c_str());
        RTCScene scene = buildScene(device, corners);

        const float tanHalf = std::tan(static_cast<float>(M_PI) / 8.0f);
        const float aspect = static_cast<float>(width) / height;
        // Workers claim rows from this counter until it passes the last one. The atomic increment
        // hands each row out once, and a thread with cheap background rows just takes more of
        // them.
        std::atomic<int> nextRow{0};
        auto worker = [&] {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            long found = 0;
            for (int y = nextRow++; y < height; y = nextRow++)
                for (int x = 0; x < width; ++x) {
                    RTCRayHit primary{};
                    primary.ray.org_z = eyeZ;
                    // Through the pixel's centre: x = 0 gives -0.99875 * 1.3333 * 0.4142, about
                    // -0.5516. Row 0 is the bottom of the view.
                    primary.ray.dir_x = ((x + 0.5f) / width * 2.0f - 1.0f) * aspect * tanHalf;
                    primary.ray.dir_y = ((y + 0.5f) / height * 2.0f - 1.0f) * tanHalf;
                    // The direction is left unnormalised: with z at -1, the hit distance is the
                    // depth below the eye, which the origin's z relies on.
                    primary.ray.dir_z = -1.0f;
                    primary.ray.tfar = 1e30f;
                    // The ray starts zeroed, and where Embree is built with ray masks a zero mask
                    // would hit nothing.
                    primary.ray.mask = 0xffffffffu;
                    // Zero is a valid geometry ID, the one this mesh gets, so without this a miss
                    // would pass for a hit.
                    primary.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                    rtcIntersect1(scene, &context, &primary);
                    if (primary.hit.geomID == RTC_INVALID_GEOMETRY_ID)
                        continue;
                    ++found;
                    // Embree's geometric normal is not of unit length, and its side depends on the
                    // triangle's winding.
                    float n[3] = {primary.hit.Ng_x, primary.hit.Ng_y, primary.hit.Ng_z};
                    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    // Facing the camera, as the rasterised surface's normal does.
                    const float s = (n[0] * primary.ray.dir_x + n[1] * primary.ray.dir_y + n[2] * primary.ray.dir_z) > 0
                                        ? -1.0f / length
                                        : 1.0f / length;
                    for (float& c : n)
                        c *= s;
                    const float t = primary.ray.tfar;
                    // The hit point, lifted slightly along the normal so that the occlusion rays
                    // don't hit the surface they leave.
                    const float origin[3] = {primary.ray.dir_x * t + n[0] * 1e-4f, primary.ray.dir_y * t + n[1] * 1e-4f,
                                             eyeZ - t + n[2] * 1e-4f};
                    // A tangent frame without a square root. Taking the sign of n[2] keeps the
                    // divisor's magnitude at 1 or more, even for a normal of (0, 0, -1). For (0,
                    // 0, 1), a is -0.5 and the tangents are the x and y axes.
                    const float sign = n[2] >= 0.0f ? 1.0f : -1.0f;
                    const float a = -1.0f / (sign + n[2]);
                    const float b = n[0] * n[1] * a;
                    const float tx[3] = {1.0f + sign * n[0] * n[0] * a, sign * b, -sign * n[0]};
                    const float bx[3] = {b, sign + n[1] * n[1] * a, -n[1]};
                    const std::uint32_t pixel = static_cast<std::uint32_t>(y * width + x);
                    float open = 0.0f;
                    for (int r = 0; r < rays; ++r) {
                        // Seeded by pixel and ray alone, so the directions don't depend on which
                        // thread takes the row. The inner mix matters: a bare pixel ^ r would give
                        // pixel 0, ray 1 the same bits as pixel 1, ray 0.
                        const std::uint64_t bits = mix(mix(pixel) ^ static_cast<std::uint64_t>(r));
                        // Two separate groups of 24 bits over 2^24. A float holds 24 bits exactly,
                        // so neither value rounds up to 1.
                        const float u1 = static_cast<float>(bits >> 40) / 16777216.0f;
                        const float u2 = static_cast<float>((bits >> 8) & 0xffffffu) / 16777216.0f;
                        // A uniform point on the disk, lifted to the hemisphere, is
                        // cosine-distributed, so the rays need no weights. For u1 = 0.25 the disk
                        // radius is 0.5 and the height 0.866.
                        const float d = std::sqrt(u1), phi = 6.28318530717958648f * u2;
                        const float px = d * std::cos(phi), py = d * std::sin(phi), pz = std::sqrt(1.0f - u1);
                        RTCRay ray{};
                        ray.org_x = origin[0];
                        ray.org_y = origin[1];
                        ray.org_z = origin[2];
                        ray.dir_x = tx[0] * px + bx[0] * py + n[0] * pz;
                        ray.dir_y = tx[1] * px + bx[1] * py + n[1] * pz;
                        ray.dir_z = tx[2] * px + bx[2] * py + n[2] * pz;
                        // The frame and the sample are of unit length, so this limit is a true
                        // distance, in units of the box's largest side.
                        ray.tfar = radius;
                        ray.mask = 0xffffffffu;
                        rtcOccluded1(scene, &context, &ray);
                        // rtcOccluded1 sets tfar to minus infinity when anything blocks the ray
                        // and leaves it alone otherwise.
                        if (ray.tfar >= 0.0f)
                            open += 1.0f;
                    }
                    sums[pixel] = open / rays;
                }
            // Added once per worker, so the threads don't contend for the counter at every pixel.
            hits += found;
        };
        std::vector<std::thread> pool;
        // Counts from 1 because the calling thread works too: 2 threads start one extra. All are
        // joined before the scene they trace is released.
        for (int t = 1; t < threads; ++t)
            pool.emplace_back(worker);
        worker();
        for (std::thread& t : pool)
            t.join();
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    });
    // Missed pixels add 0 here and are left out of the divisor, so the background doesn't pull the
    // mean down.
    double mean = 0.0;
    for (float s : sums)
        mean += s;
    std::printf("CHECK %ld pixels hit, mean visibility over them %.4f, %zu triangles\n", hits.load(),
                hits ? mean / hits : 0.0, triangles);
    Bench::printResult(timing.wall, timing.cpu);
    return 0;
}

// Every triangle's corners where its node's world matrix puts them, in the
// unit box (read plainly, without post-processing).
std::vector<float> loadPlacedTriangles(const std::string& path)
{
    // The importer owns the scene it returns, so the corners are copied out before it goes.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    std::vector<float> corners;
    if (!scene || !scene->mRootNode)
        return corners;
    // A stack in place of recursion; each entry carries the node's finished world matrix.
    std::vector<std::pair<const aiNode*, aiMatrix4x4>> pending{{scene->mRootNode, scene->mRootNode->mTransformation}};
    while (!pending.empty()) {
        // This must be a copy: pop_back destroys the entry, and adding the children may move the
        // storage.
        const auto [node, world] = pending.back();
        pending.pop_back();
        for (unsigned m = 0; m < node->mNumMeshes; ++m) {
            const aiMesh& part = *scene->mMeshes[node->mMeshes[m]];
            for (unsigned f = 0; f < part.mNumFaces; ++f) {
                // Without post-processing, faces may be points, lines or larger polygons; these
                // are skipped, not split.
                if (part.mFaces[f].mNumIndices != 3)
                    continue;
                for (unsigned c = 0; c < 3; ++c) {
                    const aiVector3D p = world * part.mVertices[part.mFaces[f].mIndices[c]];
                    corners.insert(corners.end(), {p.x, p.y, p.z});
                }
            }
        }
        // The parent's matrix goes on the left, so a point meets the child's own transformation
        // first.
        for (unsigned i = 0; i < node->mNumChildren; ++i)
            pending.emplace_back(node->mChildren[i], world * node->mChildren[i]->mTransformation);
    }
    float low[3] = {1e6f, 1e6f, 1e6f}, high[3] = {-1e6f, -1e6f, -1e6f};
    // The floats run x, y, z, so i % 3 is the axis: index 7 is a y. The bounds are taken after
    // placement, over face corners only.
    for (std::size_t i = 0; i < corners.size(); ++i) {
        low[i % 3] = std::min(low[i % 3], corners[i]);
        high[i % 3] = std::max(high[i % 3], corners[i]);
    }
    const float scale = 1.0f / std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    for (std::size_t i = 0; i < corners.size(); ++i)
        corners[i] = (corners[i] - (low[i % 3] + high[i % 3]) * 0.5f) * scale;
    return corners;
}

int buildHierarchy(const std::string& path, int threads)
{
    const std::vector<float> corners = loadPlacedTriangles(path);
    const std::size_t triangles = corners.size() / 9;
    if (triangles == 0) {
        std::cerr << "cannot read " << path << "\n";
        return 2;
    }
    // The model is read before the clock starts. Creating and releasing the device and scene count
    // towards the time.
    const Bench::Timing timing = Bench::timed([&] {
        const std::string config = "threads=" + std::to_string(threads);
        RTCDevice device = rtcNewDevice(config.c_str());
        RTCScene scene = buildScene(device, corners);
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    });
    std::printf("CHECK %zu triangles\n", triangles);
    Bench::printResult(timing.wall, timing.cpu);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Tested first, since otherwise the first argument is the ray count: "64 4" traces 64 rays a
    // pixel on 4 threads.
    if (argc > 2 && std::string(argv[1]) == "bvh")
        return buildHierarchy(argv[2], argc > 3 ? std::atoi(argv[3]) : 2);
    const int rays = argc > 1 ? std::atoi(argv[1]) : 256;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
    return run(rays, threads);
}
