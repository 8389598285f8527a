#include <GL/glew.h>

#include "app/StartupLoader.h"

#include "app/Registries.h"
#include "platform/DirectoryReader.h"
#include "render/DescriptionFile.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace Kavren {

namespace {
const char* const dataFolder = "./data/";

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
    QImage image("./data/log/log.png");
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
                    descriptionFiles.push_back(std::string(dataFolder) + entry.name);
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
}

void StartupLoader::tearDown()
{
    PipelineRegistry::instance().clear();
    GpuProgramRegistry::instance().destroyAll();
    TextureRegistry::instance().clear();
}

} // namespace Kavren
