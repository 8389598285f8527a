#include <GL/glew.h>

#include "gpu/GpuProgram.h"

#include "app/Registries.h"
#include "gpu/Shader.h"
#include "gpu/Texture.h"

#include <iostream>

namespace Kavren {

template <class T>
void GLSLGpuProgramParameter<T>::upload()
{
    if (program)
        program->setUniform(name, value);
    else
        std::cout << "GLSLGpuProgramParameter <" << name << "> does not bind" << std::endl;
}

template class GLSLGpuProgramParameter<int>;
template class GLSLGpuProgramParameter<float>;
template class GLSLGpuProgramParameter<bool>;
template class GLSLGpuProgramParameter<Vec2f>;
template class GLSLGpuProgramParameter<Vec3f>;
template class GLSLGpuProgramParameter<Vec4f>;
template class GLSLGpuProgramParameter<Matrix4>;
template class GLSLGpuProgramParameter<std::vector<Vec4f>>;
template class GLSLGpuProgramParameter<std::vector<Matrix4>>;

GLSLGpuProgram::GLSLGpuProgram(const std::string& name)
    : name(name)
{
}

GLSLGpuProgram::~GLSLGpuProgram() = default;

void GLSLGpuProgram::loadShaders(const std::string& vertex, const std::string& fragment, const std::string& geometry)
{
    shader.reset();
    shader = std::make_unique<Shader>(name);
    shader->loadShaders(vertex, fragment, geometry);
    vertexFile = vertex;
    fragmentFile = fragment;
    geometryFile = geometry;
}

int GLSLGpuProgram::getUniformLocation(const std::string& uniform) const
{
    return shader ? shader->getUniformLocation(shader->getProgram(), uniform) : -1;
}

int GLSLGpuProgram::getAttributeLocation(const std::string& attribute) const
{
    return shader ? shader->getAttributeLocation(shader->getProgram(), attribute) : -1;
}

namespace {

// Makes the program current for one upload and leaves no program current.
template <class Upload>
void uploadUniform(Shader* shader, const GLSLGpuProgram& program, const std::string& uniform, Upload upload)
{
    if (shader)
        shader->use();
    const int location = program.getUniformLocation(uniform);
    if (location != -1)
        upload(location);
    if (shader)
        shader->unUse();
}

} // namespace

void GLSLGpuProgram::setUniform(const std::string& uniform, int value)
{
    uploadUniform(shader.get(), *this, uniform, [&](int location) { glUniform1i(location, value); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, float value)
{
    uploadUniform(shader.get(), *this, uniform, [&](int location) { glUniform1f(location, value); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, bool value)
{
    uploadUniform(shader.get(), *this, uniform, [&](int location) { glUniform1i(location, value ? 1 : 0); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Vec2f& value)
{
    uploadUniform(shader.get(), *this, uniform, [&](int location) { glUniform2fv(location, 1, value.data()); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Vec3f& value)
{
    uploadUniform(shader.get(), *this, uniform, [&](int location) { glUniform3fv(location, 1, value.data()); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Vec4f& value)
{
    uploadUniform(shader.get(), *this, uniform, [&](int location) { glUniform4fv(location, 1, value.data()); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Matrix4& value)
{
    uploadUniform(shader.get(), *this, uniform,
                  [&](int location) { glUniformMatrix4fv(location, 1, GL_FALSE, value.data()); });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const std::vector<Vec4f>& value)
{
    setUniform(uniform, value.empty() ? nullptr : value.data(), static_cast<int>(value.size()));
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const std::vector<Matrix4>& value)
{
    setUniform(uniform, value.empty() ? nullptr : value.data(), static_cast<int>(value.size()));
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Vec4f* first, int count)
{
    uploadUniform(shader.get(), *this, uniform, [&](int location) {
        if (first && count > 0)
            glUniform4fv(location, count, first->data());
    });
}

void GLSLGpuProgram::setUniform(const std::string& uniform, const Matrix4* first, int count)
{
    uploadUniform(shader.get(), *this, uniform, [&](int location) {
        if (first && count > 0)
            glUniformMatrix4fv(location, count, GL_FALSE, first->data());
    });
}

void GLSLGpuProgram::bindTextures(const std::map<std::string, std::string>& inputTextures)
{
    if (!shader)
        return;
    shader->use();
    int unit = 0;
    for (const auto& input : inputTextures) {
        // Every binding owns the unit of its rank, bound or not.
        if (Texture* texture = TextureRegistry::instance().find(input.second)) {
            const int location = getUniformLocation(input.first);
            if (location != -1) {
                glUniform1i(location, unit);
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                texture->bind();
            }
        }
        ++unit;
    }
    glActiveTexture(GL_TEXTURE0);
}

void GLSLGpuProgram::unbindTextures(const std::map<std::string, std::string>& inputTextures)
{
    if (!shader)
        return;
    int unit = 0;
    for (auto it = inputTextures.begin(); it != inputTextures.end(); ++it, ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glDisable(GL_TEXTURE_2D);
    shader->unUse();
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
        parameter.second->setProgram(glslProgram.get());
        parameter.second->upload();
    }
}

template <class T>
void GpuProgram::store(const std::string& name, const T& value)
{
    auto parameter = std::make_unique<GLSLGpuProgramParameter<T>>(name);
    parameter->setValue(value);
    GLSLGpuProgramParameter<T>* added = parameter.get();
    parameters[name] = std::move(parameter);
    if (glslProgram) {
        added->setProgram(glslProgram.get());
        added->upload();
    }
}

void GpuProgram::setParameter(const std::string& name, int value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, float value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, bool value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const Vec2f& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const Vec3f& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const Vec4f& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const Matrix4& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const std::vector<Vec4f>& value) { store(name, value); }
void GpuProgram::setParameter(const std::string& name, const std::vector<Matrix4>& value) { store(name, value); }

void GpuProgram::setInputTexture(const std::string& bindingName, const std::string& textureName)
{
    inputTextures[bindingName] = textureName;
}

void GpuProgram::addOutput(const std::string& textureName) { outputs.push_back(textureName); }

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

BaseGLSLGpuProgramParameter* GpuProgram::getParameter(const std::string& name) const
{
    const auto it = parameters.find(name);
    return it == parameters.end() ? nullptr : it->second.get();
}

} // namespace Kavren
