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

// A glTF file of two unit boxes in red, at the origin and at (3, 0, 0), and
// a camera on a node of its own (named, at translation "x, y, z", looking
// down its -Z axis) with glTF's vertical field of view yfov.
std::string twoBoxesAndACameraGltf(const std::string& name, const std::string& translation, double yfov);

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
