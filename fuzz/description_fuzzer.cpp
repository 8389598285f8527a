// Texture, GPU program and pipeline description files: the input is one file
// of the data folder, read through the three loading phases; every pipeline
// it registered is then applied once. The scratch folder holds shaders and
// images the descriptions may name.

#include <GL/glew.h>

#include "FuzzSupport.h"

#include "app/Registries.h"
#include "render/DescriptionFile.h"
#include "render/Pipeline.h"

#include <QImage>
#include <sys/stat.h>

using namespace Kavren;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::enterScratchDirectory();
    Fuzz::startGL(argc, argv);
    ::mkdir("shaders", 0755);
    Fuzz::writeFile("shaders/quad.vert",
                    "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = gl_Vertex; }\n");
    Fuzz::writeFile("shaders/fill.frag",
                    "uniform float level;\nuniform sampler2D source;\n"
                    "void main() { gl_FragData[0] = texture2D(source, gl_TexCoord[0].xy) + level; }\n");
    Fuzz::writeFile("shaders/show.frag", "uniform sampler2D output;\n"
                                         "void main() { gl_FragColor = texture2D(output, gl_TexCoord[0].xy); }\n");
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.save("red.png");
    Fuzz::writeFile("grey.pfm", std::string("Pf\n1 1\n-1.0\n") + std::string("\0\0\0?", 4));
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::writeFile("data/desc.xml", std::string(reinterpret_cast<const char*>(data), size));
    {
        DescriptionFile file("data/desc.xml");
        file.loadTextures();
        file.loadGpuPrograms();
        file.loadPipelines();
    }
    for (const auto& entry : PipelineRegistry::instance())
        if (entry.second)
            entry.second->apply();
    glFinish();
    Fuzz::resetRegistries();
    return 0;
}
