/*
 * Keeps shader parameters by name and gets them into the linked GL program while sparing repeated
 * GL calls. GpuProgram::setParameter stores a typed value, and the parameter object then calls the
 * matching setUniform, which ends in the upload template: that finds the location, compares a
 * single value's bytes with those last sent there, and writes if they differ. Stored values
 * outlive a link, so a new GLSLGpuProgram handed to setGLSLGpuProgram is given them again. Binding
 * textures leaves the program current until unbind, whereas a uniform upload leaves none current,
 * so the two must not be interleaved carelessly.
 */
#include <GL/glew.h>

#include "gpu/GpuProgram.h"

#include "gpu/TextureRegistry.h"
#include "gpu/Shader.h"
#include "gpu/Texture.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <typeinfo>

namespace Kavren {

template <class T>
void GLSLGpuProgramParameter<T>::upload()
{
    // The address of the parameter's own cache goes along, so the name is looked up once per link
    // and later uploads read the location from the cache.
    if (program)
        program->setUniform(m_name, value, &location);
    else
        std::cout << "GLSLGpuProgramParameter <" << m_name << "> does not bind" << std::endl;
}

// The template body above is visible only in this file, and the header declares these types
// extern, so a new uniform type needs a line here, one in the header and a setUniform overload
// taking it.
template class GLSLGpuProgramParameter<int>;
template class GLSLGpuProgramParameter<float>;
template class GLSLGpuProgramParameter<bool>;
template class GLSLGpuProgramParameter<Vec2f>;
template class GLSLGpuProgramParameter<Vec3f>;
template class GLSLGpuProgramParameter<Vec4f>;
template class GLSLGpuProgramParameter<Matrix4>;
template class GLSLGpuProgramParameter<std::vector<Vec4f>>;
template class GLSLGpuProgramParameter<std::vector<Matrix4>>;

namespace {

// Why a program did not link, for the notice over the picture and the graph.
std::string describeFailure(const Shader& shader, const std::string& vertex, const std::string& fragment,
                            const std::string& geometry, const std::string& compute)
{
    struct Stage {
        const char* kind;
        const std::string& path;
        GLuint handle;
        unsigned size;
    };
    // The first broken stage in this order is reported, so with both the vertex and the fragment
    // shader failing the message names the vertex shader.
    const Stage stages[] = {{"vertex", vertex, shader.vertexShader(), shader.vertexSourceSize()},
                            {"geometry", geometry, shader.geometryShader(), shader.geometrySourceSize()},
                            {"fragment", fragment, shader.fragmentShader(), shader.fragmentSourceSize()},
                            {"compute", compute, shader.computeShader(), shader.computeSourceSize()}};
    for (const Stage& stage : stages) {
        if (stage.path.empty())
            continue;
        // A source of size 0 is taken as an unreadable file. This is tested before the compile
        // status, which would otherwise put the blame on the shader's code.
        if (stage.size == 0)
            return std::string(stage.kind) + " shader " + stage.path + " cannot be read";
        GLint compiled = GL_FALSE;
        if (stage.handle != 0)
            glGetShaderiv(stage.handle, GL_COMPILE_STATUS, &compiled);
        if (compiled != GL_TRUE)
            return std::string(stage.kind) + " shader " + stage.path + " did not compile";
    }
    if (vertex.empty() && fragment.empty() && geometry.empty() && compute.empty())
        return "no shader files";
    // Every stage that was given has compiled, so the fault lies in how they fit together, such as
    // an input that no earlier stage writes.
    return "program did not link";
}

} // namespace

GLSLGpuProgram::GLSLGpuProgram(const std::string& name)
    : m_name(name)
{
}

GLSLGpuProgram::~GLSLGpuProgram() = default;

void GLSLGpuProgram::loadShaders(const std::string& vertex, const std::string& fragment, const std::string& geometry)
{
    m_shader.reset();
    uniformLocations.clear();
    uploaded.clear();
    m_shader = std::make_unique<Shader>(m_name);
    m_shader->loadShaders(vertex, fragment, geometry);
    // The paths are set before afterLink, which reads them to name a failing stage and to tell a
    // compute program by its non-empty compute path.
    m_vertexFile = vertex;
    m_fragmentFile = fragment;
    m_geometryFile = geometry;
    m_computeFile.clear();
    afterLink();
}

void GLSLGpuProgram::loadComputeShader(const std::string& compute)
{
    m_shader.reset();
    uniformLocations.clear();
    m_shader = std::make_unique<Shader>(m_name);
    m_shader->loadComputeShader(compute);
    m_vertexFile.clear();
    m_fragmentFile.clear();
    m_geometryFile.clear();
    m_computeFile = compute;
    afterLink();
}

void GLSLGpuProgram::afterLink()
{
    GLint status = GL_FALSE;
    if (m_shader->program() != 0)
        glGetProgramiv(m_shader->program(), GL_LINK_STATUS, &status);
    linked = status == GL_TRUE;
    failureReason = linked ? std::string()
                           : describeFailure(*m_shader, m_vertexFile, m_fragmentFile, m_geometryFile, m_computeFile);
    workGroupSize[0] = workGroupSize[1] = workGroupSize[2] = 1;
    if (linked && !m_computeFile.empty())
        glGetProgramiv(m_shader->program(), GL_COMPUTE_WORK_GROUP_SIZE, workGroupSize);
    static unsigned links = 0;
    // The counter is shared by all programs and starts at 1, so a cache filled by one link does
    // not match another, even when a parameter moves to a different GLSLGpuProgram. 0 is kept for
    // a program that did not link, and uniformLocation does not accept it as a hit.
    link = linked ? ++links : 0;
    // glProgramUniform* (OpenGL 4.1, GL_ARB_separate_shader_objects) write
    // into a program without making it current.
    directUploads = linked && glProgramUniform1i && glProgramUniform1f && glProgramUniform2fv && glProgramUniform3fv &&
                    glProgramUniform4fv && glProgramUniformMatrix4fv;
}

// A program that did not link has no uniforms or attributes, and asking GL
// for them (or making it current) is an error: a broken pass would report
// one on every frame.
int GLSLGpuProgram::getUniformLocation(const std::string& uniform) const
{
    return m_shader && linked ? m_shader->getUniformLocation(m_shader->program(), uniform) : -1;
}

std::string GLSLGpuProgram::compilerMessage() const
{
    return m_shader ? m_shader->firstCompileMessage() : std::string();
}

// The slow path of uniformLocation, filling two caches: the map by name, shared by all callers,
// and the caller's own. A location of -1 is stored as well, so a uniform the linker dropped is
// asked for once and not on every frame.
int GLSLGpuProgram::lookUpUniformLocation(const std::string& uniform, UniformLocationCache* cache) const
{
    if (!linked)
        return getUniformLocation(uniform);
    int location = -1;
    const auto cached = uniformLocations.find(uniform);
    if (cached != uniformLocations.end()) {
        location = cached->second;
    } else {
        location = getUniformLocation(uniform);
        uniformLocations.emplace(uniform, location);
    }
    if (cache)
        *cache = UniformLocationCache{location, link};
    return location;
}

int GLSLGpuProgram::getAttributeLocation(const std::string& attribute) const
{
    return m_shader && linked ? m_shader->getAttributeLocation(m_shader->program(), attribute) : -1;
}

int GLSLGpuProgram::uploadBatches = 0;

UniformUploadBatch::UniformUploadBatch()
{
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (current != 0)
        glUseProgram(0);
    // Batches are counted, not flagged, so closing an inner one leaves the outer one in force.
    ++GLSLGpuProgram::uploadBatches;
}

UniformUploadBatch::~UniformUploadBatch() { --GLSLGpuProgram::uploadBatches; }

namespace {
// Locations past this are not remembered (drivers number them from 0).
constexpr int rememberedLocations = 4096;
} // namespace

// Equality is by bytes, not by value: 0.0f and -0.0f differ and are uploaded, while a NaN with the
// same bits counts as held. The call is compared too, since int 0 and float 0.0f are the same four
// bytes.
bool GLSLGpuProgram::sameAsUploaded(int location, Call call, const void* bytes, std::size_t size) const
{
    if (location < 0 || static_cast<std::size_t>(location) >= uploaded.size())
        return false;
    const Uploaded& known = uploaded[static_cast<std::size_t>(location)];
    return known.known && known.call == call && known.bytes.size() == size &&
           std::memcmp(known.bytes.data(), bytes, size) == 0;
}

void GLSLGpuProgram::rememberUpload(int location, Call call, const void* bytes, std::size_t size)
{
    // The table grows to the highest location seen, so the limit keeps one large location from
    // allocating a huge vector. Locations 0 to 4095 are remembered; from 4096 on, each upload is
    // sent.
    if (location < 0 || location >= rememberedLocations)
        return;
    if (static_cast<std::size_t>(location) >= uploaded.size())
        uploaded.resize(static_cast<std::size_t>(location) + 1);
    Uploaded& known = uploaded[static_cast<std::size_t>(location)];
    known.known = true;
    known.call = call;
    const unsigned char* first = static_cast<const unsigned char*>(bytes);
    known.bytes.assign(first, first + size);
}

// Marks a run of locations unknown, so the next upload there is sent whatever its bytes. The run
// is clipped to the table: location 6 with 4 elements in a table of 8 clears entries 6 and 7.
void GLSLGpuProgram::forgetUpload(int location, int elements)
{
    for (int l = std::max(location, 0); l < location + elements && static_cast<std::size_t>(l) < uploaded.size(); ++l)
        uploaded[static_cast<std::size_t>(l)].known = false;
}

// One upload leaves no program current. Where the driver can write into a
// program that is not current, the program is never made current, which
// spares two program switches per uniform (the frame loop sets five
// uniforms into every program); otherwise the program is current for the
// upload only. A value the program already holds is not uploaded again:
// most of the frame loop's values (the projection, the parameters no one
// edits, a scene's world matrices) stay the same from frame to frame.
template <class Upload, class DirectUpload>
void GLSLGpuProgram::upload(const std::string& uniform, UniformLocationCache* cache, Call call, const void* bytes,
                            std::size_t size, Upload upload, DirectUpload directUpload, int elements)
{
    // The value stays with the GpuProgram, which uploads it into the next
    // program that links.
    if (!m_shader || !linked)
        return;
    // Without direct writes the program has to be current before glUniform*. Nothing is remembered
    // on this path, so each value is sent every time.
    if (!directUploads) {
        m_shader->use();
        const int location = uniformLocation(uniform, cache);
        if (location != -1) {
            upload(location);
            forgetUpload(location, elements);
        }
        m_shader->unUse();
        return;
    }
    const int location = uniformLocation(uniform, cache);
    // An array's elements have locations of their own, which a later upload
    // may name one by one: arrays are written every time and forgotten.
    if (elements != 1) {
        if (location != -1) {
            directUpload(m_shader->program(), location);
            forgetUpload(location, elements);
        }
        finishDirectUpload();
        return;
    }
    // A location of -1 counts as held: the linked program has no such active uniform, so there is
    // nothing to send.
    const bool held = location == -1 || sameAsUploaded(location, call, bytes, size);
    // Outside a batch a held value still goes through finishDirectUpload, so that pending GL
    // errors are reported and a current program is taken out of use, just as after a real upload.
    if (held && uploadBatches > 0)
        return;
    if (!held)
        directUpload(m_shader->program(), location);
    const bool landed = finishDirectUpload();
    if (held)
        return;
    // Remembered only after an upload known to have landed. After a doubtful one the entry is
    // cleared, so the same value is sent again next time instead of being skipped.
    if (landed)
        rememberUpload(location, call, bytes, size);
    else
        forgetUpload(location);
}

// Errors of the upload, or pending from before, are reported here as the
// program switches would have reported them, and no program stays current.
// True when the upload is known to have reached the program: no error, and
// no program was current (whose switch reports errors of its own).
bool GLSLGpuProgram::finishDirectUpload()
{
    if (uploadBatches > 0)
        return !checkGLError(__FILE__, __LINE__);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (current != 0) {
        m_shader->unUse();
        return false;
    }
    return !checkGLError(__FILE__, __LINE__);
}

void GLSLGpuProgram::setUniform(const std::string& uniform, int value, UniformLocationCache* cache)
{
    upload(
        uniform, cache, Call::Int, &value, sizeof value, [&](int location) { glUniform1i(location, value); },
        [&](GLuint program, int location) { glProgramUniform1i(program, location, value); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, float value, UniformLocationCache* cache)
{
    upload(
        uniform, cache, Call::Float, &value, sizeof value, [&](int location) { glUniform1f(location, value); },
        [&](GLuint program, int location) { glProgramUniform1f(program, location, value); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, bool value, UniformLocationCache* cache)
{
    // GLSL booleans can be set through glUniform1i, so true goes out as the int 1 and shares its
    // remembered bytes: setting 1 after true at the same location is no new value.
    setUniform(uniform, value ? 1 : 0, cache);
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Vec2f& value, UniformLocationCache* cache)
{
    upload(
        uniform, cache, Call::Vec2, value.data(), 2 * sizeof(float),
        [&](int location) { glUniform2fv(location, 1, value.data()); },
        [&](GLuint program, int location) { glProgramUniform2fv(program, location, 1, value.data()); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Vec3f& value, UniformLocationCache* cache)
{
    upload(
        uniform, cache, Call::Vec3, value.data(), 3 * sizeof(float),
        [&](int location) { glUniform3fv(location, 1, value.data()); },
        [&](GLuint program, int location) { glProgramUniform3fv(program, location, 1, value.data()); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Vec4f& value, UniformLocationCache* cache)
{
    upload(
        uniform, cache, Call::Vec4, value.data(), 4 * sizeof(float),
        [&](int location) { glUniform4fv(location, 1, value.data()); },
        [&](GLuint program, int location) { glProgramUniform4fv(program, location, 1, value.data()); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Matrix4& value, UniformLocationCache* cache)
{
    upload(
        uniform, cache, Call::Matrix4, value.data(), 16 * sizeof(float),
        [&](int location) { glUniformMatrix4fv(location, 1, GL_FALSE, value.data()); },
        [&](GLuint program, int location) { glProgramUniformMatrix4fv(program, location, 1, GL_FALSE, value.data()); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const std::vector<Vec4f>& value,
                                UniformLocationCache* cache)
{
    setUniform(uniform, value.empty() ? nullptr : value.data(), static_cast<int>(value.size()), cache);
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const std::vector<Matrix4>& value,
                                UniformLocationCache* cache)
{
    setUniform(uniform, value.empty() ? nullptr : value.data(), static_cast<int>(value.size()), cache);
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Vec4f* first, int count, UniformLocationCache* cache)
{
    // Null, or a count of 0 or less, makes both lambdas do nothing. A count of 1 takes the
    // single-value path in upload, where size matters: one Vec4f is 16 bytes, the same as in the
    // single overload, so each recognises a value the other has sent.
    const bool any = first && count > 0;
    const std::size_t size = any ? static_cast<std::size_t>(count) * 4 * sizeof(float) : 0;
    upload(
        uniform, cache, Call::Vec4, any ? first->data() : nullptr, size,
        [&](int location) {
            if (any)
                glUniform4fv(location, count, first->data());
        },
        [&](GLuint program, int location) {
            if (any)
                glProgramUniform4fv(program, location, count, first->data());
        },
        count);
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Matrix4* first, int count,
                                UniformLocationCache* cache)
{
    // One Matrix4 is 16 floats, 64 bytes. Two or more elements skip the comparison and are written
    // every time.
    const bool any = first && count > 0;
    const std::size_t size = any ? static_cast<std::size_t>(count) * 16 * sizeof(float) : 0;
    upload(
        uniform, cache, Call::Matrix4, any ? first->data() : nullptr, size,
        [&](int location) {
            if (any)
                glUniformMatrix4fv(location, count, GL_FALSE, first->data());
        },
        [&](GLuint program, int location) {
            if (any)
                glProgramUniformMatrix4fv(program, location, count, GL_FALSE, first->data());
        },
        count);
}

void GLSLGpuProgram::bindTextures(const std::map<std::string, std::string>& inputTextures)
{
    if (!m_shader || !linked)
        return;
    m_shader->use();
    int unit = 0;
    for (const auto& input : inputTextures) {
        // Every binding owns the unit of its rank, bound or not.
        if (Texture* texture = TextureRegistry::instance().find(input.second)) {
            const int location = uniformLocation(input.first);
            if (location != -1) {
                // Written here, not through an upload: no longer known.
                forgetUpload(location);
                glUniform1i(location, unit);
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                texture->bind();
            }
        }
        // The rank counts skipped bindings too: with bindings a, b and c and no texture registered
        // for b, c still gets unit 2, and unbindTextures, which counts the same way, clears that
        // unit.
        ++unit;
    }
    glActiveTexture(GL_TEXTURE0);
}

void GLSLGpuProgram::unbindTextures(const std::map<std::string, std::string>& inputTextures)
{
    if (!m_shader)
        return;
    int unit = 0;
    for (auto it = inputTextures.begin(); it != inputTextures.end(); ++it, ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glDisable(GL_TEXTURE_2D);
    m_shader->unUse();
}

GpuProgram::GpuProgram() = default;

GpuProgram::~GpuProgram()
{
    glslProgram.reset();
    parameters.clear();
}

void GpuProgram::setGLSLGpuProgram(GLSLGpuProgram* program)
{
    glslProgram.reset(program);
    updateParameters();
}

void GpuProgram::updateParameters()
{
    if (!glslProgram)
        return;
    for (auto& parameter : parameters) {
        // The pointer has to be set before the upload, as the parameter may still refer to the
        // previous program.
        parameter.second->setProgram(glslProgram.get());
        parameter.second->upload();
    }
}

template <class T>
void GpuProgram::store(const std::string& name, const T& value)
{
    // A parameter of the same name and type takes the new value in place:
    // the frame loop sets five of them into every program every frame.
    GLSLGpuProgramParameter<T>* parameter = nullptr;
    const auto existing = findParameter(name);
    if (existing != parameters.end()) {
        BaseGLSLGpuProgramParameter& stored = *existing->second;
        // The stored type must match exactly for the static_cast to be valid. Otherwise the object
        // is replaced inside its map entry, so the iterators in recentNames still hold, but a
        // pointer obtained from getParameter does not: setting "n" to 1 and then to 1.0f deletes
        // the int parameter.
        if (typeid(stored) == typeid(GLSLGpuProgramParameter<T>)) {
            parameter = static_cast<GLSLGpuProgramParameter<T>*>(&stored);
        } else {
            existing->second = std::make_unique<GLSLGpuProgramParameter<T>>(name);
            parameter = static_cast<GLSLGpuProgramParameter<T>*>(existing->second.get());
        }
    } else {
        auto added = std::make_unique<GLSLGpuProgramParameter<T>>(name);
        parameter = added.get();
        parameters.emplace(name, std::move(added));
    }
    parameter->setValue(value);
    if (glslProgram) {
        parameter->setProgram(glslProgram.get());
        parameter->upload();
    }
}

// The overload picks the GL call, so the argument's type has to suit the shader's declaration: 1
// is sent as an int, which GL refuses for a float uniform, while 1.0f is accepted.
void GpuProgram::setParameter(const std::string& name, int value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, float value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, bool value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const Vec2f& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const Vec3f& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const Vec4f& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const Matrix4& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const std::vector<Vec4f>& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const std::vector<Matrix4>& value) { store(name, value); }

// Takes effect at the next bind, which reads the map. A second call with the same binding name
// replaces the texture.
void GpuProgram::setInputTexture(const std::string& bindingName, const std::string& textureName)
{
    inputTextures[bindingName] = textureName;
}

// The two lists run in parallel, entry i of one belonging to entry i of the other, so outputs must
// be added only through here.
void GpuProgram::addOutput(const std::string& textureName, int level)
{
    outputs.push_back(textureName);
    m_outputLevels.push_back(level);
}

void GpuProgram::addImage(const ImageBinding& image)
{
    m_images.push_back(image);
    if (image.writes())
        addOutput(image.texture, image.level);
}

void GpuProgram::bindImages()
{
    if (!glslProgram || !glslProgram->shader())
        return;
    GLint unitCount = 0;
    glGetIntegerv(GL_MAX_IMAGE_UNITS, &unitCount);
    // Indexed by ImageBinding::Access, so the order has to stay Read, Write, ReadWrite.
    static const GLenum accesses[] = {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE};
    glslProgram->shader()->use();
    // The unit is the image's index, so a skipped image leaves its unit as it was, and images past
    // the driver's limit are not bound.
    for (std::size_t i = 0; i < m_images.size() && static_cast<GLint>(i) < unitCount; ++i) {
        const ImageBinding& image = m_images[i];
        const Texture* texture = TextureRegistry::instance().find(image.texture);
        const int location = glslProgram->uniformLocation(image.uniform);
        if (!texture || location == -1)
            continue;
        glUniform1i(location, static_cast<GLint>(i));
        glBindImageTexture(static_cast<GLuint>(i), texture->id(), image.level, GL_FALSE, 0, accesses[image.access],
                           texture->internalFormat());
    }
}

void GpuProgram::bind()
{
    if (glslProgram)
        glslProgram->bindTextures(inputTextures);
}

void GpuProgram::unbind()
{
    if (glslProgram)
        glslProgram->unbindTextures(inputTextures);
}

GpuProgram::Parameters::iterator GpuProgram::findParameter(const std::string& name)
{
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(&name);
    for (const RecentName& recent : recentNames) {
        // An address may be reused by a different string, so the name is compared as well. The
        // address test must come first: an unused slot has address 0 and its entry may not be
        // dereferenced.
        if (recent.name == address && recent.entry->first == name)
            return recent.entry;
    }
    const auto found = parameters.find(name);
    // Only hits are kept, as a miss has no entry to point to. The eight slots are filled in turn,
    // so the ninth name found through the map overwrites slot 0.
    if (found != parameters.end())
        recentNames[nextRecentName++ % 8] = RecentName{address, found};
    return found;
}

BaseGLSLGpuProgramParameter* GpuProgram::getParameter(const std::string& name) const
{
    const auto it = parameters.find(name);
    return it == parameters.end() ? nullptr : it->second.get();
}

void GpuProgram::redeclareParameter(const DeclaredParameter& parameter)
{
    for (DeclaredParameter& declared : m_declaredParameters)
        if (declared.name == parameter.name && declared.kind == parameter.kind) {
            // Overwriting in place keeps the parameter's position, which is the order of the
            // dock's rows. Kind counts as well as name, so a float and a bool with the same name
            // stay apart.
            declared = parameter;
            return;
        }
    m_declaredParameters.push_back(parameter);
}

void parameterRange(const DeclaredParameter& parameter, double& minimum, double& maximum)
{
    // A declared range is honoured for floats and integers only; a bool with declaredRange set
    // still gets 0 to 1.
    if (parameter.declaredRange &&
        (parameter.kind == DeclaredParameter::Float || parameter.kind == DeclaredParameter::Int)) {
        minimum = parameter.minimum;
        maximum = parameter.maximum;
        return;
    }
    switch (parameter.kind) {
    case DeclaredParameter::Float:
        minimum = 0.0;
        maximum = 5000.0;
        return;
    case DeclaredParameter::Int:
        minimum = 0.0;
        maximum = 99.0;
        return;
    case DeclaredParameter::Bool:
        minimum = 0.0;
        maximum = 1.0;
        return;
    case DeclaredParameter::SamplePattern:
        minimum = 1.0;
        maximum = 5000.0;
        return;
    }
}

int usableSamplesPerPixel(int patternSize)
{
    // Cells are counted in 64 bits, and a size below 1 is taken as 1. Size 10 gives 100 cells and
    // 400 samples, capped to 256; size 20 gives 400 cells and 100 samples; size 201 gives 40401
    // cells and, by integer division, 0.
    const long long cells = static_cast<long long>(std::max(patternSize, 1)) * std::max(patternSize, 1);
    return static_cast<int>(std::min<long long>(256, 200LL * 200LL / cells));
}

} // namespace Kavren
