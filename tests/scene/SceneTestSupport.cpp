/*
 * Makes the inputs and the drawing surface for scene tests. cube and sphere fill a point list and
 * a list of index triples, the form writeWithOpenMesh takes, and assimpExport can convert a
 * written file to a further format. RenderTarget binds its framebuffer on construction and its
 * read functions use whatever framebuffer is bound, so a target must be read before another one is
 * created. The GL parts need a current context.
 */
#include <GL/glew.h>

#include "SceneTestSupport.h"

#include "app/Registries.h"
#include "scene/Mesh.h"
#include "support/TestFiles.h"

// OpenMesh's vectors leave their components uninitialised by design; in
// optimised builds GCC then warns inside the library's property arrays.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/PolyMesh_ArrayKernelT.hh>

#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <map>

namespace Kavren {
namespace Test {

namespace {
using WriterMesh = OpenMesh::PolyMesh_ArrayKernelT<>;
}

// Indices must lie within points, and faceColours must be empty or hold one entry per face. A
// rejected face ends the call before a file is written.
bool writeWithOpenMesh(const std::string& path, const std::vector<Vec3f>& points,
                       const std::vector<std::vector<int>>& faces, const std::vector<Vec3f>& faceColours, bool binary)
{
    WriterMesh mesh;
    mesh.request_face_colors();
    std::vector<WriterMesh::VertexHandle> handles;
    for (const Vec3f& p : points)
        handles.push_back(mesh.add_vertex(WriterMesh::Point(p.x, p.y, p.z)));
    for (std::size_t i = 0; i < faces.size(); ++i) {
        std::vector<WriterMesh::VertexHandle> corners;
        for (int index : faces[i])
            corners.push_back(handles[index]);
        // OpenMesh returns an invalid handle for a face that would make the mesh non-manifold,
        // such as a third triangle on one edge.
        const auto face = mesh.add_face(corners);
        if (!face.is_valid())
            return false;
        // Components are on the 0 to 255 scale and the cast drops fractions: 200.7 becomes 200,
        // and a colour given as 0.9 would become 0.
        if (!faceColours.empty())
            mesh.set_color(face, WriterMesh::Color(static_cast<unsigned char>(faceColours[i].x),
                                                   static_cast<unsigned char>(faceColours[i].y),
                                                   static_cast<unsigned char>(faceColours[i].z)));
    }
    OpenMesh::IO::Options options;
    if (!faceColours.empty())
        options += OpenMesh::IO::Options::FaceColor;
    if (binary)
        options += OpenMesh::IO::Options::Binary;
    return OpenMesh::IO::write_mesh(mesh, path, options);
}

void cube(std::vector<Vec3f>& points, std::vector<std::vector<int>>& faces, float size)
{
    const float h = size / 2.0f;
    // Corners 0 to 3 go round the side at -h in z and 4 to 7 round the side at +h, so corner i + 4
    // lies opposite corner i. With size 2, h is 1.
    points = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}};
    // Outward, counter-clockwise quads split into two triangles each.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    faces.clear();
    for (const auto& q : quads) {
        // Both halves keep the quad's winding: 4, 5, 6, 7 gives 4, 5, 6 and 4, 6, 7.
        faces.push_back({q[0], q[1], q[2]});
        faces.push_back({q[0], q[2], q[3]});
    }
}

// Each level adds one vertex per edge: 6, 18 and 66 vertices with 8, 32 and 128 faces for levels
// 0, 1 and 2.
void sphere(std::vector<Vec3f>& points, std::vector<std::vector<int>>& faces, int levels)
{
    points = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (int level = 0; level < levels; ++level) {
        // Remembers the vertex made for each edge of this level, so that the two faces on an edge
        // share it. Without it they would each add their own and the surface would fall apart
        // along the edges.
        std::map<std::pair<int, int>, int> middles;
        auto middle = [&](int a, int b) {
            // Neighbouring faces run along their common edge in opposite directions: the first
            // face asks for 0, 2 and the fifth for 2, 0. Sorting gives both the same key.
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            const auto it = middles.find(key);
            if (it != middles.end())
                return it->second;
            // Normalising puts the midpoint on the unit sphere and makes halving the sum needless.
            // The ends of an edge are never opposite points, so the sum is not zero.
            points.push_back(normalized(points[a] + points[b]));
            return middles[key] = static_cast<int>(points.size()) - 1;
        };
        std::vector<std::vector<int>> finer;
        for (const auto& f : faces) {
            const int ab = middle(f[0], f[1]);
            const int bc = middle(f[1], f[2]);
            const int ca = middle(f[2], f[0]);
            // Three corner triangles and the middle one, all wound like their parent. The first
            // face 0, 2, 4 gets midpoints 6, 7, 8 and becomes 0 6 8, 6 2 7, 8 7 4 and 6 7 8.
            finer.push_back({f[0], ab, ca});
            finer.push_back({ab, f[1], bc});
            finer.push_back({ca, bc, f[2]});
            finer.push_back({ab, bc, ca});
        }
        faces.swap(finer);
    }
}

bool assimpExport(const std::string& in, const std::string& out, const std::string& format)
{
    if (QStandardPaths::findExecutable("assimp").isEmpty())
        return false;
    QStringList arguments = {"export", QString::fromStdString(in), QString::fromStdString(out)};
    if (!format.empty())
        arguments << QString::fromStdString("-f" + format);
    QProcess process;
    process.start("assimp", arguments);
    // Gives up after 30 seconds. The exit status is checked as well as the code, since the code
    // means nothing after a crash.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::size_t triangleCount(const Mesh& mesh)
{
    std::size_t count = 0;
    for (const auto& entry : mesh.subMeshes())
        count += entry.second->indices.size() / 3;
    return count;
}

Material* materialOf(const SubMesh& subMesh) { return MaterialRegistry::instance().find(subMesh.materialName); }

RenderTarget::RenderTarget(int width, int height, Colour format)
    : width(width)
    , height(height)
{
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, format == Floats ? GL_RGBA32F : GL_RGBA8, width, height, 0, GL_RGBA,
                 format == Floats ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and this texture has none; sampling it would
    // find it incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    // The viewport belongs to the context, not the framebuffer, so it would otherwise keep the
    // size of the last target. It is not put back on destruction.
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

RenderTarget::~RenderTarget()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &colour);
}

void RenderTarget::pixel(int x, int y, float rgba[4]) const { glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, rgba); }

// Pixel (x, y) starts at (y * width + x) * 4; in a target 4 wide, (1, 2) starts at 36. Byte
// targets come back scaled to 0 to 1.
std::vector<float> RenderTarget::pixels() const
{
    std::vector<float> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rgba.data());
    return rgba;
}

void registerProgram(const std::string& dir, const std::string& name, const std::string& vertexSource,
                     const std::string& fragmentSource)
{
    writeFile(dir + "/" + name + ".vert", vertexSource);
    writeFile(dir + "/" + name + ".frag", fragmentSource);
    GpuProgramRegistry::instance().create(name, dir + "/" + name + ".vert", dir + "/" + name + ".frag", "");
}

// GL state outlives a test, so each setting an earlier one may have changed is put back. Culling
// is off so that either winding draws. The framebuffer and viewport are left to RenderTarget.
void resetGLState()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glUseProgram(0);
    // While a buffer is bound, GL takes vertex and index pointers as offsets into it, which would
    // break drawing from client memory.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

} // namespace Test
} // namespace Kavren
