#include "scene/import/ReaderChoice.h"

#include "scene/PathUtils.h"
#include "scene/import/AssimpReader.h"
#include "scene/import/IntermediateMesh.h"
#include "scene/import/ObjReader.h"
#include "scene/import/OffReader.h"
#include "scene/import/OmReader.h"
#include "scene/import/PlyReader.h"
#include "scene/import/StlReader.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

namespace Kavren {
namespace Import {

namespace {

MeshReader& readerSetting(MeshFormat format)
{
    auto fromEnvironment = [](const char* variable) {
        const char* chosen = std::getenv(variable);
        return chosen && std::strcmp(chosen, "openmesh") == 0 ? MeshReader::OpenMesh : MeshReader::Own;
    };
    static MeshReader obj = fromEnvironment("KAVREN_OBJ_READER");
    static MeshReader stl = fromEnvironment("KAVREN_STL_READER");
    static MeshReader ply = fromEnvironment("KAVREN_PLY_READER");
    switch (format) {
    case MeshFormat::Obj:
        return obj;
    case MeshFormat::Stl:
        return stl;
    default:
        return ply;
    }
}

} // namespace

void setReaderFor(MeshFormat format, MeshReader reader) { readerSetting(format) = reader; }

MeshReader readerFor(MeshFormat format) { return readerSetting(format); }

namespace {

bool ownReaderReads(const std::string& extension)
{
    return extension == "obj" || extension == "off" || extension == "ply" || extension == "stl" || extension == "tlb" ||
           extension == ".om";
}

} // namespace

bool readByAssimp(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::string extension = extensionOf(path);
    toLowerCase(extension);
    return !ownReaderReads(extension) && assimpReads(path);
}

ReadResult readMeshFile(IntermediateMesh& mesh, const ReadExtras& into, const std::string& path)
{
    // Only regular files are handed to the readers: a folder opens and reads
    // as nothing, and a pipe would block the application until written to.
    struct stat before;
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return ReadResult();
    std::string extension = extensionOf(path);
    toLowerCase(extension);
    ReadResult result;
    if (extension == "obj")
        result = readObj(mesh, into, path, readerFor(MeshFormat::Obj));
    else if (extension == "off")
        result = readOff(mesh, into, path);
    else if (extension == "ply")
        result = readPly(mesh, into, path, readerFor(MeshFormat::Ply));
    else if (extension == "stl" || extension == "tlb")
        result = readStl(mesh, into, path, readerFor(MeshFormat::Stl));
    else if (extension == ".om")
        result = readOm(mesh, into, path);
    else if (assimpReads(path))
        result = readWithAssimp(mesh, into, path);
    else
        result = readWithOpenMesh(mesh, into, path);
    // Written or cut short by another program meanwhile: what was read is
    // neither the old file nor the new one (a mapped file that shrank reads
    // as zeros past its new end).
    struct stat after;
    if (::stat(path.c_str(), &after) != 0 || after.st_ino != before.st_ino || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        std::cout << path << ": the file changed while it was read" << std::endl;
        return ReadResult();
    }
    return result;
}

} // namespace Import
} // namespace Kavren
