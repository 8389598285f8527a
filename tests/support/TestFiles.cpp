/*
 * Provides files and folders for tests: helpers to copy, read, write and list them, generators of
 * small XML and glTF documents, and two scope guards. Each guard owns a temporary directory; one
 * makes it the working directory, the other mounts a size-limited tmpfs on it. Both undo their
 * change in the destructor body, which runs before the directory member is destroyed and its
 * folder removed.
 */
#include "support/TestFiles.h"

#include "platform/Numbers.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <cstdint>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <sys/mount.h>
#include <unistd.h>

namespace Kavren {
namespace Test {

// Files already in the target are overwritten when the source has the same path; others there are
// left alone.
void copyFolder(const std::string& from, const std::string& to)
{
    std::filesystem::create_directories(to);
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// A file that can't be opened yields an empty string, just as an empty file does.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    // An ofstream creates the file but not its folders, so the parents must exist first.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::vector<std::string> pathsUnder(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    // Errors go into the error code instead of being thrown: a missing folder gives an empty list,
    // and a failure on the way ends the walk with the paths found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        paths.push_back(it->path().lexically_relative(folder).string());
    // Directory iteration has no specified order; sorting makes two listings comparable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string nestedXml(const std::string& element, int levels)
{
    // Loops build the text, so depth costs no stack here. Two levels of "e" give <e><e></e></e>,
    // and zero levels an empty string.
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<" + element + ">";
    for (int i = 0; i < levels; ++i)
        text += "</" + element + ">";
    return text;
}

std::string twoBoxesAndACameraGltf(const std::string& name, const std::string& translation, double yfov)
{
    const float corners[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                                 {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f}};
    // Two triangles for each of the six faces, wound counter-clockwise seen from outside, which
    // glTF takes as the front. For example, 0, 2, 1 has its normal along -z, on the face at z =
    // -0.5.
    const std::uint16_t indices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                       1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    // Positions take 8 * 3 * 4 = 96 bytes and indices 36 * 2 = 72, together 168. The byte lengths,
    // offsets and counts in the JSON below repeat these figures, so a change to either array must
    // be carried over there.
    const QByteArray buffer = QByteArray(reinterpret_cast<const char*>(corners), sizeof corners) +
                              QByteArray(reinterpret_cast<const char*>(indices), sizeof indices);
    // Both box nodes share mesh 0. The name and translation are pasted in as they are, so the name
    // must need no JSON escaping and the translation must be three comma-separated numbers.
    return R"({
  "asset": {"version": "2.0"},
  "scene": 0,
  "scenes": [{"nodes": [0, 1, 2]}],
  "nodes": [{"mesh": 0}, {"mesh": 0, "translation": [3, 0, 0]},
            {"camera": 0, "translation": [)" +
           translation + R"(], "name": ")" + name + R"("}],
  "cameras": [{"type": "perspective", "perspective": {"yfov": )" +
           Kavren::Platform::numberText(yfov, 17) + R"(, "aspectRatio": 1.5, "znear": 0.1}}],
  "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0}]}],
  "buffers": [{"byteLength": 168, "uri": "data:application/octet-stream;base64,)" +
           buffer.toBase64().toStdString() + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96},
                  {"buffer": 0, "byteOffset": 96, "byteLength": 72}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
                 "min": [-0.5, -0.5, -0.5], "max": [0.5, 0.5, 0.5]},
                {"bufferView": 1, "componentType": 5123, "count": 36, "type": "SCALAR"}]
})";
}

std::string squareMeshXml(const std::string& material)
{
    // The two triangles share the diagonal from corner 0 to corner 2 and run counter-clockwise
    // seen from +z. The three vertex buffers are parallel: the nth entry of each describes the
    // same corner. The material name is inserted unescaped.
    return R"(<mesh><submeshes><submesh material=")" + material + R"(">
  <faces count="2"><face v1="0" v2="1" v3="2"/><face v1="0" v2="2" v3="3"/></faces>
  <geometry vertexcount="4">
    <vertexbuffer positions="true">
      <vertex><position x="-1" y="-1" z="0"/></vertex><vertex><position x="1" y="-1" z="0"/></vertex>
      <vertex><position x="1" y="1" z="0"/></vertex><vertex><position x="-1" y="1" z="0"/></vertex>
    </vertexbuffer>
    <vertexbuffer normals="true">
      <vertex><normal x="0" y="0" z="1"/></vertex><vertex><normal x="0" y="0" z="1"/></vertex>
      <vertex><normal x="0" y="0" z="1"/></vertex><vertex><normal x="0" y="0" z="1"/></vertex>
    </vertexbuffer>
    <vertexbuffer texture_coord_dimensions_0="2" texture_coords="1">
      <vertex><texcoord u="0" v="0"/></vertex><vertex><texcoord u="1" v="0"/></vertex>
      <vertex><texcoord u="1" v="1"/></vertex><vertex><texcoord u="0" v="1"/></vertex>
    </vertexbuffer>
  </geometry>
</submesh></submeshes></mesh>
)";
}

ScopedWorkingDirectory::ScopedWorkingDirectory()
{
    char buffer[4096];
    // The old directory has to be recorded before the change, or there would be nothing to return
    // to.
    if (::getcwd(buffer, sizeof buffer))
        previous = buffer;
    // An empty `previous` tells the destructor that there is nothing to restore.
    if (::chdir(directory.path().toLocal8Bit().constData()) != 0)
        previous.clear();
}

// Leaves the temporary directory before the member's destructor deletes it.
ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    if (!previous.empty() && ::chdir(previous.c_str()) != 0)
        previous.clear();
}

std::string ScopedWorkingDirectory::path() const { return directory.path().toStdString(); }

void ScopedWorkingDirectory::write(const std::string& relativePath, const std::string& content) const
{
    writeFile(path() + "/" + relativePath, content);
}

ScopedSmallDisk::ScopedSmallDisk(std::size_t bytes)
{
    // For 65536 bytes the options read "size=65536,mode=0755".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // The checks short-circuit, so mount is tried only as root and on a valid directory. A refused
    // mount also leaves isMounted false.
    isMounted =
        ::geteuid() == 0 && directory.isValid() &&
        ::mount("tmpfs", directory.path().toStdString().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

ScopedSmallDisk::~ScopedSmallDisk()
{
    // MNT_DETACH detaches the mount at once even if a file on it is still open, where a plain
    // unmount would report it busy.
    if (isMounted)
        ::umount2(directory.path().toStdString().c_str(), MNT_DETACH);
}

std::string ScopedSmallDisk::path() const { return directory.path().toStdString(); }

// Needs mounted() to be true; otherwise the filler goes to the disk that holds the temporary
// directory.
void ScopedSmallDisk::fill() const
{
    std::FILE* file = std::fopen((path() + "/filler").c_str(), "wb");
    if (!file)
        return;
    // Without buffering, a full disk shows in the result of the very write that hit it, which both
    // loops use as their end condition.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    // The last partial block: fill to the very last byte.
    while (std::fputc('f', file) != EOF) {
    }
    std::fclose(file);
}

} // namespace Test
} // namespace Kavren
