/*
 * Takes the application from a bare GL context to loaded data: splash picture, driver report with
 * GLEW set up, then the data folder and its parameter docks. The constructor runs these steps in a
 * fixed order and needs a current GL context. Missing shader or vertex buffer support ends the
 * process before any data is loaded.
 */
#include <GL/glew.h>

#include "app/StartupLoader.h"

#include "app/Registries.h"
#include "app/ParameterDocks.h"
#include "platform/Files.h"
#include "render/DataFolder.h"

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
    // glGetString() returns null on an error, and printf must not get a null for %s.
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}

void rule() { std::printf("%s\n", std::string(60, '-').c_str()); }
} // namespace

StartupLoader::StartupLoader()
{
    // The report must come before the load, because its glewInit() fills in the GL entry points
    // that shader loading calls.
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
    // Paints at once instead of waiting for the event loop. The timer does need that loop: if
    // loading blocks it for 4 seconds, the picture stays for 4 seconds, not 1.5.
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
    // Lack of OpenGL 2.0 is only reported; the extension tests below decide whether the process
    // goes on.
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
    // The namespace is needed here and in the two methods below: without it the name would find
    // the member itself, not the free function.
    return Kavren::listDataFolder(descriptionFiles);
}

bool StartupLoader::loadDataFolder()
{
    const bool loaded = Kavren::loadDataFolder();
    // Docks are widgets: the folder loading builds none, the workbench adds
    // one per program that declares an input section.
    buildParameterDocks();
    return loaded;
}

void StartupLoader::loadDescriptionFiles(const std::vector<std::string>& paths)
{
    Kavren::loadDescriptionFiles(paths);
    buildParameterDocks();
}

void StartupLoader::tearDown()
{
    // The reverse of the loading order, so pipelines go before the programs and programs before
    // the textures.
    PipelineRegistry::instance().clear();
    GpuProgramRegistry::instance().destroyAll();
    TextureRegistry::instance().clear();
}

} // namespace Kavren
