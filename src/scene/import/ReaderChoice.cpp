#include "scene/import/ReaderChoice.h"

#include "scene/PathUtils.h"
#include "scene/import/IntermediateMesh.h"
#include "scene/import/ObjReader.h"
#include "scene/import/OffReader.h"
#include "scene/import/OmReader.h"
#include "scene/import/PlyReader.h"
#include "scene/import/StlReader.h"

#include <cstdlib>
#include <cstring>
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

ReadResult readMeshFile(IntermediateMesh& mesh, const ReadInto& into, const std::string& path)
{
    // Only regular files are handed to the readers: a folder opens and reads
    // as nothing, and a pipe would block the application until written to.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return ReadResult();
    std::string extension = extensionOf(path);
    toLowerCase(extension);
    if (extension == "obj")
        return readObj(mesh, into, path, readerFor(MeshFormat::Obj));
    if (extension == "off")
        return readOff(mesh, into, path);
    if (extension == "ply")
        return readPly(mesh, into, path, readerFor(MeshFormat::Ply));
    if (extension == "stl" || extension == "tlb")
        return readStl(mesh, into, path, readerFor(MeshFormat::Stl));
    if (extension == ".om")
        return readOm(mesh, into, path);
    return readWithOpenMesh(mesh, into, path);
}

} // namespace Import
} // namespace Kavren
