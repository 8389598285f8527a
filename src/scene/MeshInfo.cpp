#include "scene/MeshInfo.h"

#include "scene/BufferObject.h"
#include "scene/Mesh.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace Kavren {

namespace {

// What a call printed on both streams, read back from a file the streams
// went to meanwhile, at the descriptors: the readers print through
// iostreams, OpenMesh's streams and C's stdio, Qt's image readers through
// stdio. The platform's output tap cannot stand in: it passes every byte on
// (the messages would be printed as well), it has one sink for the whole
// process (the log dock's, in the window) and passes over bytes a stalled
// reader does not take. Without a file or a spare descriptor the call
// prints as it would anyway.
std::string capturePrinted(const std::function<void()>& call)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    const int savedOut = file ? ::dup(1) : -1;
    const int savedErr = savedOut >= 0 ? ::dup(2) : -1;
    if (savedErr < 0) {
        if (savedOut >= 0)
            ::close(savedOut);
        if (file)
            std::fclose(file);
        call();
        return std::string();
    }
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

void addOnce(std::vector<std::string>& list, const std::string& text)
{
    if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end())
        list.push_back(text);
}

// The material ("newmtl") and texture ("map_Kd") names of the material
// files an OBJ file names ("mtllib"), in the files' order, each once.
void readObjMaterials(const std::string& path, std::vector<std::string>& names, std::vector<std::string>& textures)
{
    std::ifstream obj(path);
    for (std::string line; std::getline(obj, line);) {
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword) || keyword != "mtllib")
            continue;
        for (std::string library; words >> library;) {
            std::ifstream mtl(std::filesystem::path(path).parent_path() / library);
            for (std::string entry; std::getline(mtl, entry);) {
                std::istringstream parts(entry);
                std::string key, name;
                if (!(parts >> key >> name))
                    continue;
                if (key == "newmtl")
                    addOnce(names, name);
                else if (key == "map_Kd")
                    addOnce(textures, name);
            }
        }
    }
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
    info.vertices = static_cast<long long>(mesh.fileVertexCount ? mesh.fileVertexCount : mesh.positions.size());
    for (const auto& entry : mesh.subMeshes()) {
        const IndexBufferObject* indices = entry.second->indexBuffer();
        const long long count = indices ? indices->count() / 3 : 0;
        info.triangles += count;
        info.subMeshes.emplace_back(entry.second->label.empty() ? entry.first : entry.second->label, count);
    }
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".obj")
        readObjMaterials(path, info.materials, info.textures);
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        info.messages.push_back(line);
    return !mesh.positions.empty();
}

} // namespace Kavren
