#pragma once

#include <QTemporaryDir>
#include <string>

namespace Kavren {
namespace Test {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// `levels` elements named `element`, each inside the one before:
// <e><e>...</e></e>, the shape that makes recursive XML readers overflow.
std::string nestedXml(const std::string& element, int levels);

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

} // namespace Test
} // namespace Kavren
