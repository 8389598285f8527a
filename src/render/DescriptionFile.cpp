/*
 * Turns one XML description file into registered textures, GPU programs and pipelines. Each load
 * method parses the file afresh, walks the elements below the root and hands them to loaders that
 * fill the shared registries. Later phases look up by name what earlier ones registered: images
 * and outputs check their texture's levels, and passes check their program's kind and output
 * sizes. So textures have to be loaded before programs, and programs before pipelines. A
 * declaration that fails a check is usually told on stdout, then left out or given a fallback,
 * while the rest goes on loading.
 */
#include <GL/glew.h>

#include "render/DescriptionFile.h"

#include "gpu/GpuProgramRegistry.h"
#include "gpu/TextureRegistry.h"
#include "render/PipelineRegistry.h"
#include "gpu/GpuProgram.h"
#include "gpu/SamplesGenerator.h"
#include "gpu/Texture.h"
#include "platform/XmlGuard.h"
#include "render/FrameBufferObject.h"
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
#include <locale>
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

// Null when the document has no Kavren element at its top. The handle passes a missing node along,
// so callers need to test only this one result.
TiXmlElement* rootOf(TiXmlDocument& document) { return TiXmlHandle(&document).FirstChild("Kavren").ToElement(); }

// A missing attribute and an empty one both read as an empty string. Code that has to tell them
// apart, as createPassOf does for a pass's name, asks the element directly.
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
    // The parser prints the element from its tree, children included, so the spacing between
    // attributes in the file does not count as a change.
    text << *element;
    return text.str();
}

int integer(const TiXmlElement* element, const char* attribute, int fallback)
{
    // The query stores a value only when it reads a number, so the fallback stands for a missing
    // attribute as well as for one that is not a number.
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
    // Only a missing or empty name gets the half-float default. A name that is not known comes
    // back as 0, which loadTextureGroup tests to avoid a second message about the same texture.
    const std::string name = text(element, "internalFormat");
    return name.empty() ? GLenum(GL_RGBA16F_ARB) : internalFormatFromName(name);
}

std::string lowerCase(std::string s)
{
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127, hence the cast to unsigned char first.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Visits direct children only, in document order, so nested sections need nested calls. Callers
// that handle several kinds call it once per kind; elements are then grouped by kind and not taken
// in the order they are written.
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
    // GL is asked what level 0 really holds. A request 4096 wide that was refused reads back as 0,
    // differs from 4096 and is reported. A negative size is reported whatever GL answers, while a
    // width of 0 matches and stays quiet.
    GLint stored = 0;
    texture->bind();
    glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &stored);
    texture->unbind();
    if (width >= 0 && height >= 0 && layers >= 0 && stored == width)
        return;
    std::printf("texture %s of %d x %d x %d has no storage\n", texture->name().c_str(), width, height, layers);
    std::fflush(stdout);
}

// The values go straight to printf, so a std::string has to be passed as c_str() and each type
// must fit its place in the format. The flush makes the message appear at once, also when stdout
// is a pipe.
template <class... Values>
void report(const char* format, Values... values)
{
    std::printf(format, values...);
    std::fflush(stdout);
}

// A render target's size: the pool's by default, a fraction of it
// (size="1/2", "1/4", any "1/N"), or absolute (width/height, or w/h).
void textureSizeOf(const TiXmlElement* e, int& width, int& height)
{
    const int poolWidth = FrameBufferObject::defaultWidth;
    const int poolHeight = FrameBufferObject::defaultHeight;
    // The long names win over the short ones, and each side falls back to the pool on its own:
    // w="256" alone gives 256 by the pool's height. A valid size fraction further down replaces
    // both.
    width = integer(e, "width", integer(e, "w", poolWidth));
    height = integer(e, "height", integer(e, "h", poolHeight));
    const std::string size = text(e, "size");
    if (size.empty() || size == "1/1" || size == "1")
        return;
    int divisor = 0;
    char rest = 0;
    // The %c catches anything after the number: "1/2" converts one item and passes, "1/2x"
    // converts two and is refused. A refused size keeps the width and height read above.
    if (std::sscanf(size.c_str(), "1/%d%c", &divisor, &rest) != 1 || divisor < 1 || divisor > poolWidth) {
        report("texture %s: size \"%s\" is not a fraction 1/N of the pool's %d x %d; it keeps %d x %d\n",
               text(e, "name").c_str(), size.c_str(), poolWidth, poolHeight, width, height);
        return;
    }
    // Integer division rounds down, and max keeps a side from becoming 0. With a pool of 1280 x
    // 720, "1/2" gives 640 x 360 and "1/1000" gives 1 x 1, since 720 / 1000 is 0.
    width = std::max(1, poolWidth / divisor);
    height = std::max(1, poolHeight / divisor);
}

// Within a group the arrays are created first, then the cubes, then the 2D textures, whatever
// their order in the file. A texture2d without img children is a render target sized by
// textureSizeOf; one with them takes its size and texels from the image.
void loadTextureGroup(const TiXmlElement* group)
{
    TextureRegistry& textures = TextureRegistry::instance();
    forEachChild(group, "texturearray", [&](const TiXmlElement* e) {
        const std::string name = text(e, "name");
        // Unlike a texture2d, an array reads only w, h and l, and its defaults are fixed numbers
        // that do not follow the pool's size.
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
            int w = 0, h = 0;
            textureSizeOf(e, w, h);
            const GLenum format = internalFormatOf(e);
            const bool mipmap = integer(e, "mipmap", 0) != 0;
            const std::string history = lowerCase(text(e, "history"));
            // Another spelling gets only the message. It then ends up as an ordinary texture,
            // because the choice below asks for nothing but "true" or "1".
            if (!history.empty() && history != "true" && history != "false" && history != "1" && history != "0")
                report("texture %s: history \"%s\" is neither true nor false; it has no history\n", name.c_str(),
                       history.c_str());
            Texture2D* texture = history == "true" || history == "1"
                                     ? textures.createHistoryTexture2D(name, w, h, format, mipmap)
                                     : textures.createTexture2D(name, w, h, format, nullptr, mipmap);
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
            // front() on an empty vector is undefined, so an image that has a size but no texels
            // passes null instead of a pointer.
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
    // Clamping after each factor keeps the next product within long long. 100000 x 100000 is
    // 10000000000, held at 2147483647 before the next count is applied; a later 0 still makes the
    // result 0.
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
    // The program is given the texture's name and not the generator, which ends with this
    // function. The two parameters set next tell the shader how many samples the pattern was asked
    // for.
    program.setInputTexture(bindingName, generator.textureName());
    program.setParameter("SamplesNumber", count);
    program.setParameter("PatternSize", patternSize);
}

namespace {

void loadSamplePattern(GpuProgram* program, const TiXmlElement* e)
{
    const std::string name = text(e, "name");
    // writeInput in the description writer assumes the same default name. If the two differed, a
    // saved file could gain a second element for a binding the pattern already makes.
    std::string bindingName = text(e, "bindingname");
    if (bindingName.empty())
        bindingName = "SamplesTexture";
    const int patternSize = integer(e, "patternsize", 0);
    // An absent count is 0 and turns the whole product into 0: x="8" y="8" with z and w left out
    // asks for 0 samples, not 64. Unused dimensions have to be written as 1.
    const int x = integer(e, "x", 0);
    const int y = integer(e, "y", 0);
    const int z = integer(e, "z", 0);
    const int w = integer(e, "w", 0);
    const int counts[] = {x, y, z, w};
    generateDeclaredPattern(*program, name, bindingName, patternSize, counts);
    program->setDeclaration("samplepattern " + name, declarationOf(e));
    // The pattern also fills a texture binding, so its text is recorded under the same "input "
    // key that texture elements use in loadInputSection.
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
    // This is the float just declared, so the call has to follow its declareParameter directly;
    // another declaration in between would get this element's scale.
    DeclaredParameter declared = program->declaredParameters().back();
    const std::string scale = text(e, "scale");
    const char* fault = nullptr;
    // The tests go from the most basic fault to the most special, and only the first is told. A
    // range with min equal to max is a declared range, so it passes this test and fails the next
    // one.
    if (!declared.declaredRange)
        fault =
            e->Attribute("min") && e->Attribute("max") ? "needs min below max" : "needs both min and max as numbers";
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
                    program->getGLSLGpuProgram() ? program->getGLSLGpuProgram()->name().c_str() : "", fault,
                    slider ? "the slider is linear" : "no slider");
        std::fflush(stdout);
        return;
    }
    // The value above is a copy, so the scale takes effect only when it is handed back.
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
            // Without a bindingname the texture's own name is the binding: name="Color" alone
            // binds Color to Color, and name="Color" bindingname="Source" binds Color under
            // Source. The declaration key uses the same rule, so both calls speak of one binding.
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
        // Both bounds must read as finite numbers in order, else the parameter stays without a
        // range. Equal bounds such as 2 and 2 are accepted here and pin the value, though
        // declareScale gives them no slider.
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

// <image name="uniform" texture="t" access="read|write|readwrite" level="0"/>
void loadImage(GpuProgram* program, const std::string& programName, const TiXmlElement* e)
{
    ImageBinding image;
    image.uniform = text(e, "name");
    image.texture = text(e, "texture");
    const std::string access = lowerCase(text(e, "access"));
    image.level = integer(e, "level", 0);
    if (image.uniform.empty() || image.texture.empty()) {
        report("gpuprogram %s: an image needs a name and a texture; it is left out\n", programName.c_str());
        return;
    }
    // An image without an access attribute is read only.
    if (access == "read" || access.empty())
        image.access = ImageBinding::Read;
    else if (access == "write")
        image.access = ImageBinding::Write;
    else if (access == "readwrite")
        image.access = ImageBinding::ReadWrite;
    else {
        report("gpuprogram %s: image %s: access \"%s\" is not read, write or readwrite; it is left out\n",
               programName.c_str(), image.uniform.c_str(), access.c_str());
        return;
    }
    // A texture that does not exist is told, but the image is still added under its name. A level
    // the texture lacks is different: the image is then dropped, since the function returns before
    // addImage.
    const Texture* texture = TextureRegistry::instance().find(image.texture);
    if (!texture) {
        report("gpuprogram %s: image %s: texture %s does not exist\n", programName.c_str(), image.uniform.c_str(),
               image.texture.c_str());
    } else if (image.level < 0 || image.level >= texture->levelCount()) {
        report("gpuprogram %s: image %s: texture %s has no level %d (it has %d); it is left out\n", programName.c_str(),
               image.uniform.c_str(), image.texture.c_str(), image.level, texture->levelCount());
        return;
    }
    program->addImage(image);
    program->setDeclaration("image " + image.uniform, declarationOf(e));
}

void loadGpuProgram(const TiXmlElement* element)
{
    const std::string name = text(element, "name");
    std::string vertex, fragment, geometry, compute;
    if (const TiXmlElement* shader = element->FirstChildElement("shader")) {
        vertex = resolved(text(shader, "vertex"));
        fragment = resolved(text(shader, "fragment"));
        geometry = resolved(text(shader, "geometry"));
        compute = resolved(text(shader, "compute"));
    }
    // One compute path decides the kind of the whole program; vertex, fragment and geometry paths
    // beside it are not passed on.
    if (!compute.empty()) {
        if (!vertex.empty() || !fragment.empty() || !geometry.empty())
            report("gpuprogram %s: a compute shader stands alone; the other shaders are left out\n", name.c_str());
        GpuProgramRegistry::instance().createCompute(name, compute);
    } else {
        GpuProgramRegistry::instance().create(name, vertex, fragment, geometry);
    }
    // The program is looked up by name after its creation. When the registry holds none, there is
    // nothing to attach inputs, outputs or images to, and the rest of the element is skipped.
    GpuProgram* program = GpuProgramRegistry::instance().find(name);
    if (!program)
        return;
    forEachChild(element, "input", [&](const TiXmlElement* input) { loadInputSection(program, input); });
    forEachChild(element, "output", [&](const TiXmlElement* output) {
        forEachChild(output, "texture2d", [&](const TiXmlElement* e) {
            const int level = integer(e, "level", 0);
            const Texture* texture = TextureRegistry::instance().find(text(e, "name"));
            // The level is checked only against a texture that is already registered. With 5
            // levels, 0 to 4 are valid, and level 5 falls back to level 0 instead of losing the
            // output. An output naming no known texture is added with its level as written.
            if (texture && (level < 0 || level >= texture->levelCount())) {
                report("gpuprogram %s: output %s has no level %d (it has %d); level 0 is written\n", name.c_str(),
                       text(e, "name").c_str(), level, texture->levelCount());
                program->addOutput(text(e, "name"));
                return;
            }
            program->addOutput(text(e, "name"), level);
        });
    });
    // Images may sit in the program, its input or its output section.
    forEachChild(element, "image", [&](const TiXmlElement* e) { loadImage(program, name, e); });
    // forEachChild does not descend, so these sections are walked on their own. Images placed
    // directly in the program are added before those in its input sections, and these before those
    // in its output sections.
    for (const char* section : {"input", "output"})
        forEachChild(element, section, [&](const TiXmlElement* part) {
            forEachChild(part, "image", [&](const TiXmlElement* e) { loadImage(program, name, e); });
        });
    if (!program->images().empty() && compute.empty())
        report("gpuprogram %s: images are bound for compute shaders only\n", name.c_str());
}

// Why a pass of that kind cannot render into its program's outputs, or empty.
std::string passRefusal(const std::string& type, const std::string& name)
{
    // An unknown program is no refusal: the pass is built, and loadCompositor then reports the
    // missing name. The same goes for a program that holds no GLSL program to ask about.
    const GpuProgram* program = GpuProgramRegistry::instance().find(name);
    if (!program || !program->getGLSLGpuProgram())
        return std::string();
    const bool compute = program->getGLSLGpuProgram()->isCompute();
    if (type == "compute" && !compute)
        return "is a compute pass, but GPU program \"" + name + "\" has no compute shader";
    if (type != "compute" && compute)
        return "is a " + type + " pass, but GPU program \"" + name + "\" is a compute program";
    // These two kinds are exempt from the comparison of output sizes that follows; it applies to
    // drawscene and drawquad passes.
    if (type == "mipchain" || type == "compute")
        return std::string();
    // One viewport and one framebuffer per pass: its outputs share one size.
    std::string sizes;
    int width = -1, height = -1;
    bool mixed = false;
    for (std::size_t i = 0; i < program->getOutputs().size(); ++i) {
        const Texture* texture = TextureRegistry::instance().find(program->getOutputs()[i]);
        if (!texture)
            continue;
        const int level = program->outputLevels()[i];
        const int w = texture->levelWidth(level), h = texture->levelHeight(level);
        sizes += (sizes.empty() ? "" : ", ") + texture->name() + (level ? " level " + std::to_string(level) : "") +
                 " " + std::to_string(w) + " x " + std::to_string(h);
        // Each output is compared with the one before it, which is enough to find a difference
        // anywhere in the list. 640 x 360, 640 x 360, 320 x 180 becomes mixed at the third; the
        // first has nothing to compare with, as width is still -1.
        mixed = mixed || (width >= 0 && (w != width || h != height));
        width = w;
        height = h;
    }
    return mixed ? "writes outputs of different sizes (" + sizes + ")" : std::string();
}

BasePass* createPassOf(const TiXmlElement* element, const std::string& pipelineName)
{
    const std::string type = lowerCase(text(element, "passtype"));
    // A pass without a name could find no program, outputs or effect name:
    // it builds nothing, like an unknown type.
    const char* name = element->Attribute("name");
    if (!name)
        return nullptr;
    if (type != "drawscene" && type != "drawquad" && type != "compute" && type != "mipchain")
        return nullptr;
    // Asked before anything is created, so a refused pass leaves no object behind.
    const std::string refusal = passRefusal(type, name);
    if (!refusal.empty()) {
        report("pipeline \"%s\": pass \"%s\" %s; the pass is left out\n", pipelineName.c_str(), name, refusal.c_str());
        return nullptr;
    }
    if (type == "drawscene")
        return createPass<GpuProgramVertexPass>(name);
    if (type == "drawquad")
        return createPass<GpuProgramQuadPass>(name);
    if (type == "mipchain")
        return createPass<MipChainPass>(name, std::max(0, integer(element, "levels", 0)));
    // Zeros in the first two places stand for counts not given; the third defaults to 1, so two
    // numbers are enough.
    int groups[3] = {0, 0, 1};
    const std::string given = text(element, "groups");
    if (!given.empty()) {
        std::istringstream numbers(given);
        numbers.imbue(std::locale::classic());
        int count = 0;
        // "8 8" stops after two and leaves the third at 1. "8 8 x" also stops after two, but the
        // failed conversion stores 0 in the third, so the test below refuses it. A fourth number
        // is not read.
        while (count < 3 && numbers >> groups[count])
            ++count;
        if (count < 2 || groups[0] < 1 || groups[1] < 1 || groups[2] < 1) {
            report("pipeline \"%s\": pass \"%s\": groups \"%s\" are not two or three positive counts; they "
                   "follow from the size texture\n",
                   pipelineName.c_str(), name, given.c_str());
            groups[0] = groups[1] = 0;
            groups[2] = 1;
        }
    }
    const std::string sizeTexture = text(element, "texture");
    // Only a message: the pass is still created with the name as given.
    if (!sizeTexture.empty() && !TextureRegistry::instance().find(sizeTexture))
        report("pipeline \"%s\": pass \"%s\": size texture %s does not exist\n", pipelineName.c_str(), name,
               sizeTexture.c_str());
    return createPass<ComputePass>(name, sizeTexture, std::max(0, integer(element, "level", 0)), groups[0], groups[1],
                                   groups[2]);
}

// jitter="true" (8 frames), "8" or "16"; anything else none, with a message.
int jitterSamplesOf(const TiXmlElement* compositor, const std::string& pipelineName)
{
    const std::string jitter = lowerCase(text(compositor, "jitter"));
    if (jitter.empty() || jitter == "false" || jitter == "0")
        return 0;
    if (jitter == "true" || jitter == "8")
        return 8;
    if (jitter == "16")
        return 16;
    report("pipeline \"%s\": jitter \"%s\" is not true, false, 8 or 16; the pipeline does not jitter\n",
           pipelineName.c_str(), jitter.c_str());
    return 0;
}

void loadCompositor(const TiXmlElement* compositor)
{
    const std::string name = text(compositor, "name");
    // The name is the key in the registry, so a compositor without one is skipped before a
    // pipeline is created.
    if (name.empty())
        return;
    Pipeline* pipeline = PipelineRegistry::instance().create(name);
    pipeline->setJitterSamples(jitterSamplesOf(compositor, name));
    forEachChild(compositor, "pass", [&](const TiXmlElement* e) {
        // Null means that the pass was refused or could not be named or typed; the remaining
        // passes are still added, in document order.
        if (BasePass* pass = createPassOf(e, name)) {
            pipeline->addPass(pass);
            // A pass finds its program by its own name; one that names no
            // program renders nothing, which must not go unnoticed.
            if (!GpuProgramRegistry::instance().find(pass->name())) {
                std::printf("pipeline \"%s\": pass \"%s\" uses GPU program \"%s\", which does not exist\n",
                            name.c_str(), pass->name().c_str(), pass->name().c_str());
                std::fflush(stdout);
            }
        }
    });
    forEachChild(compositor, "output", [&](const TiXmlElement* e) {
        if (const char* texture = e->Attribute("texture"))
            pipeline->setOutput(texture);
    });
    // Only the first reference element is read, unlike passes and outputs, which are all visited.
    if (const TiXmlElement* reference = compositor->FirstChildElement("reference"))
        pipeline->setReferenceSource(readReferenceElement(*reference));
}

} // namespace

DescriptionFile::DescriptionFile(const std::string& path)
    : m_path(path)
{
    TiXmlDocument document;
    parse(document, path);
}

bool DescriptionFile::loadTextures()
{
    // The document lives only for this call. A loader has to copy names and values out of its
    // elements, since a pointer to one would dangle afterwards.
    TiXmlDocument document;
    if (!parse(document, m_path))
        return false;
    if (const TiXmlElement* root = rootOf(document))
        forEachChild(root, "textures", loadTextureGroup);
    return true;
}

bool DescriptionFile::loadGpuPrograms()
{
    TiXmlDocument document;
    if (!parse(document, m_path))
        return false;
    if (const TiXmlElement* root = rootOf(document)) {
        // A file may hold several gpuprograms groups; they are read in order, and programs outside
        // such a group are not looked at.
        forEachChild(root, "gpuprograms",
                     [](const TiXmlElement* group) { forEachChild(group, "gpuprogram", loadGpuProgram); });
    }
    return true;
}

bool DescriptionFile::loadPipelines()
{
    TiXmlDocument document;
    if (!parse(document, m_path))
        return false;
    // Compositors are taken from directly below the root, then from each postprocessing element
    // that follows the root at the top level. Without a root the loop does not run, and the result
    // is still true.
    for (const TiXmlElement* e = rootOf(document); e; e = e->NextSiblingElement("postprocessing"))
        forEachChild(e, "compositor", loadCompositor);
    return true;
}

} // namespace Kavren
