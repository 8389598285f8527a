#include "scene/MeshInfo.h"

#include "scene/BufferObject.h"
#include "scene/Material.h"
#include "scene/MaterialRegistry.h"
#include "scene/Mesh.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace Kavren {

namespace {

// What a call printed on both streams, read back from a file the streams
// went to meanwhile.
std::string capturePrinted(const std::function<void()>& call)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    if (!file) {
        call();
        return std::string();
    }
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    ::dup2(::fileno(file), 1);
    ::dup2(::fileno(file), 2);
    call();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace

bool describeMeshFile(const std::string& path, MeshInfo& info)
{
    info = MeshInfo();
    info.path = path;
    Mesh mesh(path);
    const std::string printed = capturePrinted([&] {
        try {
            mesh.load(path);
        } catch (const std::exception& exception) {
            std::cerr << "Couldn't load mesh: " << path << ": " << exception.what() << std::endl;
        }
    });
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        const Vec3f& p = mesh.positions[i];
        info.low = i ? Vec3f(std::min(info.low.x, p.x), std::min(info.low.y, p.y), std::min(info.low.z, p.z)) : p;
        info.high = i ? Vec3f(std::max(info.high.x, p.x), std::max(info.high.y, p.y), std::max(info.high.z, p.z)) : p;
    }
    const UnitBox& box = mesh.unitBox;
    info.fileLow = info.low * (1.0f / box.scale) + box.centre;
    info.fileHigh = info.high * (1.0f / box.scale) + box.centre;
    info.vertices = static_cast<long long>(mesh.positions.size());
    for (const auto& entry : mesh.getSubMeshes()) {
        const IndexBufferObject* indices = entry.second->getIndexBuffer();
        const long long count = indices ? indices->getCount() / 3 : 0;
        info.triangles += count;
        info.subMeshes.emplace_back(entry.first, count);
        if (const Material* material = MaterialRegistry::instance().find(entry.first)) {
            info.materials.push_back(entry.first);
            for (const auto& texture : material->getTextures())
                info.textures.push_back(texture.second);
        }
    }
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        info.messages.push_back(line);
    return !mesh.positions.empty();
}

} // namespace Kavren
