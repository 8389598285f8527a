#pragma once

// Output files named after names from description files (pipelines,
// textures). A name never chooses the folder: it becomes one file-name
// part, and two outputs that would land on one file are found before any
// is written.

#include <string>
#include <utility>
#include <vector>

namespace Kavren {

// Lower-case letters, digits and single '-' for everything else, trimmed:
// "Debug: normals" and "Debug/normals" both give "debug-normals", "../x"
// gives "x", a name of no letter or digit "unnamed". Never a separator,
// never "." or "..".
std::string fileNamePart(const std::string& name);
// tag (already a file-name part) inserted before the extension of path's
// last component: "out.d/ao.pfm" + "-hbao_00001" is "out.d/ao-hbao_00001.pfm",
// "out.d/ao" + "-hbao" is "out.d/ao-hbao".
std::string taggedPath(const std::string& path, const std::string& tag);

// The files a run will write, each with what writes it.
class OutputFiles {
public:
    void add(const std::string& path, const std::string& what);
    // False with both writers named when two outputs are one file (paths
    // compared made absolute and canonical, links resolved).
    bool distinct(std::string& error) const;

private:
    std::vector<std::pair<std::string, std::string>> files;
};

} // namespace Kavren
