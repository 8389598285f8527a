#pragma once

#include <QTemporaryDir>
#include <cstddef>
#include <string>
#include <vector>

namespace Kavren {
namespace Test {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Copies a folder with everything below it.
void copyFolder(const std::string& from, const std::string& to);

// Every path under `folder`, relative to it, in byte-wise order; links are
// listed, never followed.
std::vector<std::string> pathsUnder(const std::string& folder);

// `levels` elements named `element`, each inside the one before:
// <e><e>...</e></e>, the shape that makes recursive XML readers overflow.
std::string nestedXml(const std::string& element, int levels);

// A glTF file of two unit boxes in red, at the origin and at (3, 0, 0), and
// a camera on a node of its own (named, at translation "x, y, z", looking
// down its -Z axis) with glTF's vertical field of view yfov.
std::string twoBoxesAndACameraGltf(const std::string& name, const std::string& translation, double yfov);

// An XML mesh of one square, corners (-1, -1, 0) to (1, 1, 0), facing +z,
// with normals and texture coordinates; its sub-mesh's material is `material`.
std::string squareMeshXml(const std::string& material);

// A temporary directory made the working directory for the scope, so that
// behaviour tied to ./data/ works on files the test writes.
class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory();
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    std::string path() const;
    // Writes a file relative to the directory, creating folders on the way.
    void write(const std::string& relativePath, const std::string& content) const;

private:
    QTemporaryDir directory;
    std::string previous;
};

// A folder on a tmpfs of `bytes` bytes, mounted for the scope: a disk that
// fills up for real. Mounting needs root; `mounted()` is false without it,
// and the test skips saying so.
class ScopedSmallDisk {
public:
    explicit ScopedSmallDisk(std::size_t bytes);
    ~ScopedSmallDisk();
    ScopedSmallDisk(const ScopedSmallDisk&) = delete;
    ScopedSmallDisk& operator=(const ScopedSmallDisk&) = delete;

    bool mounted() const { return isMounted; }
    std::string path() const;
    // Writes filler until the disk refuses another byte.
    void fill() const;

private:
    QTemporaryDir directory;
    bool isMounted = false;
};

} // namespace Test
} // namespace Kavren
