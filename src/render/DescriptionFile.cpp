#include <GL/glew.h>

#include "render/DescriptionFile.h"

#include "gpu/GpuProgramRegistry.h"
#include "gpu/TextureRegistry.h"
#include "render/PipelineRegistry.h"
#include "gpu/GpuProgram.h"
#include "gpu/SamplesGenerator.h"
#include "gpu/Texture.h"
#include "platform/XmlGuard.h"
#include "render/Pass.h"
#include "render/Pipeline.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "render/ReferenceElement.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <tinyxml.h>

namespace Kavren {

namespace {

// Folders, pipes and nesting deep enough to exhaust the parser's stack are
// refused before parsing, with the same two-line report as a syntax error.
bool parse(TiXmlDocument& document, const std::string& path)
{
    if (loadXmlDocument(document, path))
        return true;
    reportXmlLoadError(document);
    return false;
}

TiXmlElement* rootOf(TiXmlDocument& document) { return TiXmlHandle(&document).FirstChild("Kavren").ToElement(); }

std::string text(const TiXmlElement* element, const char* attribute)
{
    const char* value = element->Attribute(attribute);
    return value ? value : "";
}

std::string resolved(const std::string& path) { return Platform::resolveDataPath(path); }

// The element as written, for telling a changed declaration from a tuned value.
std::string declarationOf(const TiXmlElement* element)
{
    std::ostringstream text;
    text << *element;
    return text.str();
}

int integer(const TiXmlElement* element, const char* attribute, int fallback)
{
    int value = fallback;
    element->QueryIntAttribute(attribute, &value);
    return value;
}

float real(const TiXmlElement* element, const char* attribute, float fallback)
{
    float value = fallback;
    Platform::queryFloatAttribute(element, attribute, &value);
    return value;
}

GLenum internalFormatOf(const TiXmlElement* element)
{
    const std::string name = text(element, "internalFormat");
    return name.empty() ? GLenum(GL_RGBA16F_ARB) : internalFormatFromName(name);
}

std::string lowerCase(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

template <class Visit>
void forEachChild(const TiXmlElement* parent, const char* name, Visit visit)
{
    for (const TiXmlElement* child = parent->FirstChildElement(name); child; child = child->NextSiblingElement(name))
        visit(child);
}

// GL refuses sizes beyond its limits or its memory (so the driver bounds
// what a declaration can take); the texture then stays registered without
// storage, like one of an unknown format, and GL's error goes to the next
// error check. Says which declaration it was.
void reportMissingStorage(Texture* texture, GLenum target, int width, int height, int layers)
{
    if (!texture)
        return;
    GLint stored = 0;
    texture->bind();
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &stored);
    texture->unbind();
    if (width >= 0 && height >= 0 && layers >= 0 && stored == width)
        return;
    std::printf("texture %s of %d x %d x %d has no storage\n", texture->getName().c_str(), width, height, layers);
    std::fflush(stdout);
}

void loadTextureGroup(const TiXmlElement* group)
{
    TextureRegistry& textures = TextureRegistry::instance();
    forEachChild(group, "texturearray", [&](const TiXmlElement* e) {
        const std::string name = text(e, "name");
        const int w = integer(e, "w", 800), h = integer(e, "h", 600), l = integer(e, "l", 1);
        const GLenum format = internalFormatOf(e);
        TextureArray* texture =
            textures.createTextureArray(name, w, h, l, format, nullptr, integer(e, "mipmap", 0) != 0);
        // An unknown format has reported itself already.
        if (format != 0)
            reportMissingStorage(texture, GL_TEXTURE_2D_ARRAY_EXT, w, h, l);
    });
    forEachChild(group, "texturecube", [&](const TiXmlElement* e) {
        textures.createTextureCube(text(e, "name"), resolved(text(e, "source")), integer(e, "mipmap", 0) != 0);
    });
    forEachChild(group, "texture2d", [&](const TiXmlElement* e) {
        const std::string name = text(e, "name");
        if (!e->FirstChildElement("img")) {
            const int w = integer(e, "w", 800), h = integer(e, "h", 600);
            const GLenum format = internalFormatOf(e);
            Texture2D* texture = textures.createTexture2D(name, w, h, format, nullptr, integer(e, "mipmap", 0) != 0);
            if (format != 0)
                reportMissingStorage(texture, GL_TEXTURE_2D, w, h, 1);
            return;
        }
        // Each readable image replaces the texture of the one before it.
        forEachChild(e, "img", [&](const TiXmlElement* img) {
            // An empty record counts as unreadable too: it can give no texture.
            FloatImage image;
            if (!readImageFile(resolved(text(img, "source")), image) || image.width <= 0 || image.height <= 0)
                return;
            textures.createTexture2D(name, image.width, image.height, GL_RGBA16F_ARB,
                                     image.texels.empty() ? nullptr : image.texels.front().data(), false);
        });
    });
}

// The product of the counts, saturated at the int range: the generator then
// refuses an impossible count with its own message, where the plain product
// of four ints would overflow.
int sampleCountOf(std::initializer_list<int> counts)
{
    long long product = 1;
    for (int count : counts) {
        product *= count;
        product = std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, product));
    }
    return static_cast<int>(product);
}

} // namespace

void generateDeclaredPattern(GpuProgram& program, const std::string& name, const std::string& bindingName,
                             int patternSize, const int counts[4])
{
    const int count = sampleCountOf({counts[0], counts[1], counts[2], counts[3]});
    // Whatever kind the dock later offers, the loaded pattern is Hammersley.
    HammersleySamplesGenerator generator(name);
    generator.setSampleCount(count, patternSize);
    generator.generate(0.0f, 1.0f, true);
    generator.setBindingName(bindingName);
    program.setInputTexture(bindingName, generator.getTextureName());
    program.setParameter("SamplesNumber", count);
    program.setParameter("PatternSize", patternSize);
}

namespace {

void loadSamplePattern(GpuProgram* program, const TiXmlElement* e)
{
    const std::string name = text(e, "name");
    std::string bindingName = text(e, "bindingname");
    if (bindingName.empty())
        bindingName = "SamplesTexture";
    const int patternSize = integer(e, "patternsize", 0);
    const int x = integer(e, "x", 0);
    const int y = integer(e, "y", 0);
    const int z = integer(e, "z", 0);
    const int w = integer(e, "w", 0);
    const int counts[] = {x, y, z, w};
    generateDeclaredPattern(*program, name, bindingName, patternSize, counts);
    program->setDeclaration("samplepattern " + name, declarationOf(e));
    program->setDeclaration("input " + bindingName, declarationOf(e));

    DeclaredParameter declared;
    declared.kind = DeclaredParameter::SamplePattern;
    declared.name = name;
    declared.patternSize = patternSize;
    declared.binding = bindingName;
    declared.samplingType = "hammersley";
    std::copy(counts, counts + 4, declared.counts);
    program->declareParameter(declared);
}

// A float's "min" and "max" (read with the declaration) also give its dock
// row a slider, logarithmic with scale="log". What cannot make a slider is
// told; the row then keeps its plain box.
void declareScale(GpuProgram* program, const TiXmlElement* e)
{
    if (!e->Attribute("min") && !e->Attribute("max") && !e->Attribute("scale"))
        return;
    DeclaredParameter declared = program->getDeclaredParameters().back();
    const std::string scale = text(e, "scale");
    const char* fault = nullptr;
    if (!declared.declaredRange)
        fault = e->Attribute("min") && e->Attribute("max") ? "needs min below max"
                                                           : "needs both min and max as numbers";
    else if (!(declared.minimum < declared.maximum))
        fault = "needs min below max";
    else if (!scale.empty() && scale != "log" && scale != "linear")
        fault = "has a scale other than \"log\" or \"linear\"";
    else if (scale == "log" && !(declared.minimum > 0.0))
        fault = "on a log scale needs min above 0";
    if (fault) {
        // With a usable range the row still gets a slider, a linear one.
        const bool slider = declared.declaredRange && declared.minimum < declared.maximum;
        std::printf("float %s of GPU program %s: its range %s; %s\n", declared.name.c_str(),
                    program->getGLSLGpuProgram() ? program->getGLSLGpuProgram()->getName().c_str() : "", fault,
                    slider ? "the slider is linear" : "no slider");
        std::fflush(stdout);
        return;
    }
    declared.logScale = scale == "log";
    program->redeclareParameter(declared);
}

// Inside one section the kinds go in a fixed order, which is also the order
// of the dock's rows: texture bindings, floats, booleans, integers, patterns.
void loadInputSection(GpuProgram* program, const TiXmlElement* input)
{
    for (const char* kind : {"texture2d", "texturearray", "texturecube"}) {
        forEachChild(input, kind, [&](const TiXmlElement* e) {
            const std::string name = text(e, "name");
            const std::string binding = text(e, "bindingname");
            program->setInputTexture(binding.empty() ? name : binding, name);
            program->setDeclaration("input " + (binding.empty() ? name : binding), declarationOf(e));
        });
    }

    // The application builds each program's dock from these, in this order.
    program->declareInputSection();
    auto declare = [&](DeclaredParameter::Kind kind, const std::string& name, float real, int integer,
                       const TiXmlElement* e) {
        DeclaredParameter declared;
        declared.kind = kind;
        declared.name = name;
        declared.real = real;
        declared.integer = integer;
        // "min" and "max" bound what the dock and --set accept (both or none).
        double low = 0.0, high = 0.0;
        if (Platform::queryDoubleAttribute(e, "min", &low) == TIXML_SUCCESS &&
            Platform::queryDoubleAttribute(e, "max", &high) == TIXML_SUCCESS && std::isfinite(low) &&
            std::isfinite(high) && low <= high) {
            declared.declaredRange = true;
            declared.minimum = low;
            declared.maximum = high;
        }
        program->declareParameter(declared);
    };
    forEachChild(input, "float", [&](const TiXmlElement* e) {
        const std::string name = text(e, "name");
        const float value = real(e, "value", 0.0f);
        program->setParameter(name, value);
        program->setDeclaration("float " + name, declarationOf(e));
        declare(DeclaredParameter::Float, name, value, 0, e);
        declareScale(program, e);
    });
    forEachChild(input, "bool", [&](const TiXmlElement* e) {
        const std::string name = text(e, "name");
        const bool value = integer(e, "value", 0) != 0;
        program->setParameter(name, value);
        program->setDeclaration("bool " + name, declarationOf(e));
        declare(DeclaredParameter::Bool, name, 0.0f, value ? 1 : 0, e);
    });
    forEachChild(input, "int", [&](const TiXmlElement* e) {
        const std::string name = text(e, "name");
        const int value = integer(e, "value", 0);
        program->setParameter(name, value);
        program->setDeclaration("int " + name, declarationOf(e));
        declare(DeclaredParameter::Int, name, 0.0f, value, e);
    });
    forEachChild(input, "samplepattern", [&](const TiXmlElement* e) { loadSamplePattern(program, e); });
}

void loadGpuProgram(const TiXmlElement* element)
{
    const std::string name = text(element, "name");
    std::string vertex, fragment, geometry;
    if (const TiXmlElement* shader = element->FirstChildElement("shader")) {
        vertex = resolved(text(shader, "vertex"));
        fragment = resolved(text(shader, "fragment"));
        geometry = resolved(text(shader, "geometry"));
    }
    GpuProgramRegistry::instance().create(name, vertex, fragment, geometry);
    GpuProgram* program = GpuProgramRegistry::instance().find(name);
    if (!program)
        return;
    forEachChild(element, "input", [&](const TiXmlElement* input) { loadInputSection(program, input); });
    forEachChild(element, "output", [&](const TiXmlElement* output) {
        forEachChild(output, "texture2d", [&](const TiXmlElement* e) { program->addOutput(text(e, "name")); });
    });
}

BasePass* createPassOf(const TiXmlElement* element)
{
    const std::string type = lowerCase(text(element, "passtype"));
    // A pass without a name could find no program, outputs or effect name:
    // it builds nothing, like an unknown type.
    const char* name = element->Attribute("name");
    if (!name)
        return nullptr;
    if (type == "drawscene")
        return createPass<GpuProgramVertexPass>(name);
    if (type == "drawquad")
        return createPass<GpuProgramQuadPass>(name);
    return nullptr;
}

void loadCompositor(const TiXmlElement* compositor)
{
    const std::string name = text(compositor, "name");
    if (name.empty())
        return;
    Pipeline* pipeline = PipelineRegistry::instance().create(name);
    forEachChild(compositor, "pass", [&](const TiXmlElement* e) {
        if (BasePass* pass = createPassOf(e)) {
            pipeline->addPass(pass);
            // A pass finds its program by its own name; one that names no
            // program renders nothing, which must not go unnoticed.
            if (!GpuProgramRegistry::instance().find(pass->getName())) {
                std::printf("pipeline \"%s\": pass \"%s\" uses GPU program \"%s\", which does not exist\n",
                            name.c_str(), pass->getName().c_str(), pass->getName().c_str());
                std::fflush(stdout);
            }
        }
    });
    forEachChild(compositor, "output", [&](const TiXmlElement* e) {
        if (const char* texture = e->Attribute("texture"))
            pipeline->setOutput(texture);
    });
    if (const TiXmlElement* reference = compositor->FirstChildElement("reference"))
        pipeline->setReferenceSource(readReferenceElement(*reference));
}

} // namespace

DescriptionFile::DescriptionFile(const std::string& path)
    : path(path)
{
    TiXmlDocument document;
    parse(document, path);
}

bool DescriptionFile::loadTextures()
{
    TiXmlDocument document;
    if (!parse(document, path))
        return false;
    if (const TiXmlElement* root = rootOf(document))
        forEachChild(root, "textures", loadTextureGroup);
    return true;
}

bool DescriptionFile::loadGpuPrograms()
{
    TiXmlDocument document;
    if (!parse(document, path))
        return false;
    if (const TiXmlElement* root = rootOf(document)) {
        forEachChild(root, "gpuprograms",
                     [](const TiXmlElement* group) { forEachChild(group, "gpuprogram", loadGpuProgram); });
    }
    return true;
}

bool DescriptionFile::loadPipelines()
{
    TiXmlDocument document;
    if (!parse(document, path))
        return false;
    for (const TiXmlElement* e = rootOf(document); e; e = e->NextSiblingElement("postprocessing"))
        forEachChild(e, "compositor", loadCompositor);
    return true;
}

} // namespace Kavren
