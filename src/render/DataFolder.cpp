/*
 * Fills the registries from the data folder: the listing collects the description files, three
 * passes load them, and the GLSL versions their shaders declare are then compared with the
 * driver's. A map local to one function remembers a stamp and the declared programs for each file
 * and is rebuilt by every load. The version check asks OpenGL, so a context has to be current by
 * then. GLEW comes first because it must precede other OpenGL headers.
 */
#include <GL/glew.h>

#include "render/DataFolder.h"

#include "gpu/GpuProgram.h"
#include "gpu/GpuProgramRegistry.h"
#include "gpu/Shader.h"
#include "platform/DirectoryReader.h"
#include "platform/Files.h"
#include "platform/Notices.h"
#include "render/DescriptionFile.h"
#include "render/DescriptionWriter.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Kavren {

namespace {
// glGetString returns null on failure, for instance without a current context; callers get a
// string they can walk without a null test.
const char* glString(GLenum name)
{
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}
} // namespace

// Paths are appended, so whatever descriptionFiles already holds stays in front. Subfolders are
// printed but not entered.
bool listDataFolder(std::vector<std::string>& descriptionFiles)
{
    Platform::DirectoryReader reader;
    const std::string& dataFolder = Platform::dataFolder();
    if (!reader.open(dataFolder)) {
        // Flushed first so that the error, on another stream, does not overtake earlier output.
        std::fflush(stdout);
        std::perror("");
        return false;
    }
    Platform::DirectoryEntry entry;
    while (reader.next(entry)) {
        switch (entry.kind) {
        case Platform::DirectoryEntry::Kind::Directory:
            Platform::notice(std::cout) << entry.name << " (dir)\n";
            break;
        case Platform::DirectoryEntry::Kind::Device:
            Platform::notice(std::cout) << entry.name << ":\n";
            break;
        case Platform::DirectoryEntry::Kind::RegularFile: {
            Platform::notice(std::cout).write(entry.name, entry.nameLength) << "\n";
            // A shorter name would make the suffix start before the name's first byte.
            if (entry.nameLength >= 3) {
                std::string suffix(entry.name + entry.nameLength - 3, 3);
                for (char& c : suffix)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // Folder and name are joined as they are, so the data folder's text has to end
                // with its separator.
                if (suffix == "xml")
                    descriptionFiles.push_back(dataFolder + entry.name);
            }
            break;
        }
        }
    }
    Platform::notice(std::cout) << "\n\n\n\n\n" << std::flush;
    reader.close();
    return true;
}

// When the folder cannot be opened, it returns before loadDescriptionFiles, so the record of the
// previous load stays as it was.
bool loadDataFolder()
{
    std::vector<std::string> paths;
    if (!listDataFolder(paths))
        return false;
    // Each load tells its own GL errors, once each.
    forgetToldGLErrors();
    loadDescriptionFiles(paths);
    return true;
}

namespace {
std::map<std::string, LoadedDescription>& loaded()
{
    static std::map<std::string, LoadedDescription> files;
    return files;
}
} // namespace

const std::map<std::string, LoadedDescription>& loadedDescriptions() { return loaded(); }

void noteDescriptionWritten(const std::string& path)
{
    // Only files of the latest load are updated; any other path is ignored. The list of declared
    // programs is left as it was loaded.
    auto file = loaded().find(path);
    if (file != loaded().end())
        file->second.stamp = Platform::fileStamp(path);
}

// Three passes over the files: programs may bind textures, and pipelines name
// programs and textures, declared in any file.
void loadDescriptionFiles(const std::vector<std::string>& paths)
{
    loaded().clear();
    // The stamp is taken before the file is read, as braces evaluate left to right. A file edited
    // during the load therefore differs from its stamp afterwards.
    for (const std::string& path : paths)
        loaded()[path] = LoadedDescription{Platform::fileStamp(path), programsDeclaredIn(path)};
    for (const std::string& path : paths)
        DescriptionFile(path).loadTextures();
    for (const std::string& path : paths)
        DescriptionFile(path).loadGpuPrograms();
    for (const std::string& path : paths)
        DescriptionFile(path).loadPipelines();
    // Walks the program registry, so it has to follow the second pass.
    reportShadingLanguageNeed();
}

namespace {

// "#version 330 compatibility" gives 330; 110 (GLSL's default) without one.
int declaredVersion(const std::string& path)
{
    // 0 means no demand: it never exceeds the highest version found so far, so a stage without a
    // file or with an unreadable one has no say.
    if (path.empty())
        return 0;
    unsigned size = 0;
    const std::unique_ptr<char[]> text = readTextFile(path, size);
    if (size == 0 || !text)
        return 0;
    const char* p = std::strstr(text.get(), "#version");
    return p ? std::atoi(p + 8) : 110;
}

// "4.50 ..." gives 450, "1.30" 130.
int driverVersion()
{
    const char* text = glString(GL_SHADING_LANGUAGE_VERSION);
    int major = 0, minor = 0;
    while (*text && !std::isdigit(static_cast<unsigned char>(*text)))
        ++text;
    major = std::atoi(text);
    if (const char* dot = std::strchr(text, '.'))
        minor = std::atoi(dot + 1);
    // A minor number of one digit counts as tenths, so "4.5" and "4.50" both give 450.
    return major * 100 + (minor < 10 ? minor * 10 : minor);
}

} // namespace

// The driver check at start-up asks only for what the workbench itself
// needs; the data folder's shaders may need more. Said once per run, since
// every reload would say the same.
void reportShadingLanguageNeed()
{
    // Set only when the warning is really printed, so a later load that brings in more demanding
    // shaders can still warn.
    static bool reported = false;
    if (reported)
        return;
    int needed = 0;
    std::string neededBy;
    for (const auto& entry : GpuProgramRegistry::instance()) {
        const GLSLGpuProgram* glsl = entry.second ? entry.second->getGLSLGpuProgram() : nullptr;
        if (!glsl)
            continue;
        for (const std::string* file : {&glsl->vertexFile(), &glsl->geometryFile(), &glsl->fragmentFile()}) {
            const int version = declaredVersion(*file);
            // The strict comparison keeps the first file that asks for the highest version as the
            // one named.
            if (version > needed) {
                needed = version;
                neededBy = *file;
            }
        }
    }
    const int given = driverVersion();
    // A 0 on either side means the version is unknown, and then nothing is said.
    if (needed == 0 || given == 0 || needed <= given)
        return;
    reported = true;
    // 450 is split into 450 / 100 = 4 and 450 % 100 = 50 and printed as 4.50.
    std::printf("Warning: the data folder's shaders need GLSL %d.%02d (%s); the driver gives GLSL %d.%02d: "
                "programs that need more cannot compile\n",
                needed / 100, needed % 100, neededBy.c_str(), given / 100, given % 100);
    std::fflush(stdout);
}

} // namespace Kavren
