#include <GL/glew.h>

#include "app/StartupLoader.h"

#include "app/Registries.h"
#include "gpu/GpuProgram.h"
#include "gpu/Shader.h"
#include "platform/DirectoryReader.h"
#include "platform/Files.h"
#include "render/DescriptionFile.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Kavren {

namespace {

const char* glString(GLenum name)
{
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}

void rule() { std::printf("%s\n", std::string(60, '-').c_str()); }
} // namespace

StartupLoader::StartupLoader()
{
    showSplash();
    reportCapabilities();
    loadDataFolder();
}

void StartupLoader::showSplash()
{
    QImage image(QString::fromStdString(Platform::dataFolder() + "log/log.png"));
    if (image.isNull())
        return;
    auto* label = new QLabel(nullptr, Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    label->setPixmap(QPixmap::fromImage(image));
    label->show();
    label->repaint();
    QTimer::singleShot(1500, label, &QLabel::hide);
}

void StartupLoader::reportCapabilities()
{
    rule();
    std::printf("OpenGL vendor :%s\n", glString(GL_VENDOR));
    std::printf("OpenGL renderer :%s\n", glString(GL_RENDERER));
    std::printf("OpenGL version :%s\n", glString(GL_VERSION));

    const GLenum status = glewInit();
    if (status != GLEW_OK) {
        std::printf("Error Initializing Glew: %s\n", reinterpret_cast<const char*>(glewGetErrorString(status)));
        std::fflush(stdout);
        std::exit(1);
    }
    if (glewIsSupported("GL_VERSION_2_0")) {
        std::printf("Ready for OpenGL 2.0\n");
        std::printf("OpenGLEW version :%s\n", reinterpret_cast<const char*>(glewGetString(GLEW_VERSION)));
    } else {
        std::printf("OpenGL 2.0 not supported\n\n");
    }
    if (glewIsSupported("GL_ARB_vertex_shader") && glewIsSupported("GL_ARB_shader_objects")) {
        std::printf("Driver supports OpenGL Shading Language\n");
        std::printf("Shading program version :%s\n", glString(GL_SHADING_LANGUAGE_VERSION));
    } else {
        std::printf("Driver does not support OpenGL Shading Language\n");
        std::fflush(stdout);
        std::exit(1);
    }
    if (glewIsSupported("GL_ARB_vertex_buffer_object")) {
        std::printf("Driver supports Vertex Buffer Objects\n");
    } else {
        std::printf("Driver does not support Vertex Buffer Objects\n");
        std::fflush(stdout);
        std::exit(1);
    }
    if (glewIsSupported("GL_NVX_gpu_memory_info"))
        std::printf("Ready for GL_NVX_gpu_memory_info\n");
    else
        std::printf("GL_NVX_gpu_memory_info not supported\n\n");
    rule();
    std::fflush(stdout);
}

bool StartupLoader::listDataFolder(std::vector<std::string>& descriptionFiles)
{
    Platform::DirectoryReader reader;
    const std::string& dataFolder = Platform::dataFolder();
    if (!reader.open(dataFolder)) {
        std::fflush(stdout);
        std::perror("");
        return false;
    }
    Platform::DirectoryEntry entry;
    while (reader.next(entry)) {
        switch (entry.kind) {
        case Platform::DirectoryEntry::Kind::Directory:
            std::printf("%s (dir)\n", entry.name);
            break;
        case Platform::DirectoryEntry::Kind::Device:
            std::printf("%s:\n", entry.name);
            break;
        case Platform::DirectoryEntry::Kind::RegularFile: {
            std::printf("%*.*s\n", entry.nameLength, entry.nameLength, entry.name);
            if (entry.nameLength >= 3) {
                std::string suffix(entry.name + entry.nameLength - 3, 3);
                for (char& c : suffix)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (suffix == "xml")
                    descriptionFiles.push_back(dataFolder + entry.name);
            }
            break;
        }
        }
    }
    std::printf("\n\n\n\n\n");
    reader.close();
    std::fflush(stdout);
    return true;
}

bool StartupLoader::loadDataFolder()
{
    std::vector<std::string> paths;
    if (!listDataFolder(paths))
        return false;
    loadDescriptionFiles(paths);
    return true;
}

// Three passes over the files: programs may bind textures, and pipelines name
// programs and textures, declared in any file.
void StartupLoader::loadDescriptionFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        DescriptionFile(path).loadTextures();
    for (const std::string& path : paths)
        DescriptionFile(path).loadGpuPrograms();
    for (const std::string& path : paths)
        DescriptionFile(path).loadPipelines();
    reportShadingLanguageNeed();
}

namespace {

// "#version 330 compatibility" gives 330; 110 (GLSL's default) without one.
int declaredVersion(const std::string& path)
{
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
    return major * 100 + (minor < 10 ? minor * 10 : minor);
}

} // namespace

// The driver check at start-up asks only for what the workbench itself
// needs; the data folder's shaders may need more. Said once per run, since
// every reload would say the same.
void StartupLoader::reportShadingLanguageNeed()
{
    static bool reported = false;
    if (reported)
        return;
    int needed = 0;
    std::string neededBy;
    for (const auto& entry : GpuProgramRegistry::instance()) {
        const GLSLGpuProgram* glsl = entry.second ? entry.second->getGLSLGpuProgram() : nullptr;
        if (!glsl)
            continue;
        for (const std::string* file : {&glsl->getVertexFile(), &glsl->getGeometryFile(), &glsl->getFragmentFile()}) {
            const int version = declaredVersion(*file);
            if (version > needed) {
                needed = version;
                neededBy = *file;
            }
        }
    }
    const int given = driverVersion();
    if (needed == 0 || given == 0 || needed <= given)
        return;
    reported = true;
    std::printf("Warning: the data folder's shaders need GLSL %d.%02d (%s); the driver gives GLSL %d.%02d: "
                "programs that need more cannot compile\n",
                needed / 100, needed % 100, neededBy.c_str(), given / 100, given % 100);
    std::fflush(stdout);
}

void StartupLoader::tearDown()
{
    PipelineRegistry::instance().clear();
    GpuProgramRegistry::instance().destroyAll();
    TextureRegistry::instance().clear();
}

} // namespace Kavren
