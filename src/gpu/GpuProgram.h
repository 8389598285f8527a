#pragma once

// A GPU program is two objects: GLSLGpuProgram wraps the linked Shader and
// uploads uniforms by name; GpuProgram (what the registry holds) remembers
// typed parameter values, input textures by sampler name and output names.

#include "math/Math.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kavren {

class Shader;
class GLSLGpuProgram;

// Where one link of a program put a uniform. A parameter keeps one, so its
// uploads after the first need no lookup by name.
struct UniformLocationCache {
    int location = -1;
    unsigned link = 0; // 0: nothing known
};

class BaseGLSLGpuProgramParameter {
public:
    explicit BaseGLSLGpuProgramParameter(const std::string& name)
        : m_name(name)
    {
    }
    virtual ~BaseGLSLGpuProgramParameter() = default;
    virtual void upload() = 0;

    void setProgram(GLSLGpuProgram* p) { program = p; }
    const std::string& name() const { return m_name; }

protected:
    std::string m_name;
    GLSLGpuProgram* program = nullptr;
    UniformLocationCache location;
};

template <class T>
class GLSLGpuProgramParameter : public BaseGLSLGpuProgramParameter {
public:
    explicit GLSLGpuProgramParameter(const std::string& name)
        : BaseGLSLGpuProgramParameter(name)
    {
    }
    void setValue(const T& v) { value = v; }
    const T& getValue() const { return value; }
    void upload() override;

private:
    T value{};
};

// Defined with the uploads in GpuProgram.cpp, one per uniform type in use.
extern template class GLSLGpuProgramParameter<int>;
extern template class GLSLGpuProgramParameter<float>;
extern template class GLSLGpuProgramParameter<bool>;
extern template class GLSLGpuProgramParameter<Vec2f>;
extern template class GLSLGpuProgramParameter<Vec3f>;
extern template class GLSLGpuProgramParameter<Vec4f>;
extern template class GLSLGpuProgramParameter<Matrix4>;
extern template class GLSLGpuProgramParameter<std::vector<Vec4f>>;
extern template class GLSLGpuProgramParameter<std::vector<Matrix4>>;

class GLSLGpuProgram {
public:
    explicit GLSLGpuProgram(const std::string& name);
    ~GLSLGpuProgram();
    GLSLGpuProgram(const GLSLGpuProgram&) = delete;
    GLSLGpuProgram& operator=(const GLSLGpuProgram&) = delete;

    void loadShaders(const std::string& vertexFile, const std::string& fragmentFile, const std::string& geometryFile);
    // A compute program; its work-group size is read back after the link.
    void loadComputeShader(const std::string& computeFile);
    int getUniformLocation(const std::string& uniform) const;
    int getAttributeLocation(const std::string& attribute) const;
    // The location as the last link gave it, looked up once per link. A
    // program that did not link is asked every time, as its errors are
    // part of the report.
    int uniformLocation(const std::string& uniform, UniformLocationCache* cache = nullptr) const
    {
        if (cache && link != 0 && cache->link == link)
            return cache->location;
        return lookUpUniformLocation(uniform, cache);
    }

    // Uploads one value and leaves no program current. A cache given by the
    // caller remembers the uniform's location across uploads. A value equal
    // to what this link's program was last given at that location (same
    // call, same bytes) is not uploaded again.
    void setUniform(const std::string& uniform, int value, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, float value, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, bool value, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, const Vec2f& value, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, const Vec3f& value, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, const Vec4f& value, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, const Matrix4& value, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, const std::vector<Vec4f>& value, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, const std::vector<Matrix4>& value,
                    UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, const Vec4f* first, int count, UniformLocationCache* cache = nullptr);
    void setUniform(const std::string& uniform, const Matrix4* first, int count, UniformLocationCache* cache = nullptr);

    // Makes the program current and binds each registered input texture to
    // the unit of its rank in binding-name order.
    void bindTextures(const std::map<std::string, std::string>& inputTextures);
    void unbindTextures(const std::map<std::string, std::string>& inputTextures);

    // False until a link succeeded; failure() then says why, naming the
    // stage and file ("fragment shader data/shaders/a.frag did not compile").
    bool isLinked() const { return linked; }
    const std::string& failure() const { return failureReason; }
    // The compiler's first error, "file:line: message"; empty when none.
    std::string compilerMessage() const;

    Shader* shader() const { return m_shader.get(); }
    const std::string& name() const { return m_name; }
    const std::string& vertexFile() const { return m_vertexFile; }
    const std::string& fragmentFile() const { return m_fragmentFile; }
    const std::string& geometryFile() const { return m_geometryFile; }
    const std::string& computeFile() const { return m_computeFile; }
    bool isCompute() const { return !m_computeFile.empty(); }
    // The linked compute program's local size (1, 1, 1 otherwise).
    const int* localSize() const { return workGroupSize; }

private:
    friend class UniformUploadBatch;

    // The GL call an upload makes, part of what the program was given.
    enum class Call : unsigned char { Int, Float, Vec2, Vec3, Vec4, Matrix4 };
    struct Uploaded {
        bool known = false;
        Call call = Call::Int;
        std::vector<unsigned char> bytes;
    };

    void afterLink();
    int lookUpUniformLocation(const std::string& uniform, UniformLocationCache* cache) const;
    template <class Upload, class DirectUpload>
    void upload(const std::string& uniform, UniformLocationCache* cache, Call call, const void* bytes, std::size_t size,
                Upload upload, DirectUpload directUpload, int elements = 1);
    bool sameAsUploaded(int location, Call call, const void* bytes, std::size_t size) const;
    void rememberUpload(int location, Call call, const void* bytes, std::size_t size);
    void forgetUpload(int location, int elements = 1);
    bool finishDirectUpload();

    // Open UniformUploadBatch scopes (GL calls run on one thread).
    static int uploadBatches;

    std::unique_ptr<Shader> m_shader;
    std::string m_name;
    std::string m_vertexFile;
    std::string m_fragmentFile;
    std::string m_geometryFile;
    std::string m_computeFile;
    int workGroupSize[3] = {1, 1, 1};
    // Facts of the current link.
    bool linked = false;
    bool directUploads = false;
    unsigned link = 0; // unique per successful link in the process
    std::string failureReason;
    mutable std::unordered_map<std::string, int> uniformLocations;
    // What the current link's program holds, by location, as uploaded here
    // (only where uploads write into the program directly). A new link
    // starts empty: its program holds the shaders' initial values.
    std::vector<Uploaded> uploaded;
};

// Uploads in a row with no program current: makes none current if one is
// and asks once, instead of after every upload. Nothing inside the scope
// may make a program current and leave it so (binding a program's textures
// does): the frame loop's standard uniforms are the use.
class UniformUploadBatch {
public:
    UniformUploadBatch();
    ~UniformUploadBatch();
    UniformUploadBatch(const UniformUploadBatch&) = delete;
    UniformUploadBatch& operator=(const UniformUploadBatch&) = delete;
};

// A tunable value as a description file declares it: what a parameter dock
// shows as one row, in declaration order.
struct DeclaredParameter {
    enum Kind { Float, Bool, Int, SamplePattern };
    Kind kind = Float;
    std::string name;
    float real = 0.0f;
    int integer = 0; // Int value, Bool as 0 or 1
    int patternSize = 0;
    int counts[4] = {0, 0, 0, 0};
    std::string binding; // the sample texture's binding name
    // Float and Int: the range a declaration's "min" and "max" give; without
    // them the parameter dock's.
    bool declaredRange = false;
    double minimum = 0.0;
    double maximum = 0.0;
    // Floats with a range and scale="log": the dock's slider is logarithmic.
    bool logScale = false;
    // Sample patterns: the kind of the pattern the loader generated.
    std::string samplingType;
};

// The values a parameter of this kind may take, as the dock and --set offer
// them: the declared range, else 0 … 5000 for floats, 0 … 99 for integers,
// 0 … 1 for booleans; for sample patterns the pattern size's 1 … 5000 (each
// count 1 … 1500, see sampleCountsUsable).
void parameterRange(const DeclaredParameter& parameter, double& minimum, double& maximum);
// The samples per pixel the shaders read of a pattern (samples.glsl): at
// most 256, and no more than the 200 x 200 sample texture holds per cell.
int usableSamplesPerPixel(int patternSize);
const int patternCountMaximum = 1500;

// A texture level a compute program loads from or stores into through an
// image uniform; the image's format is the texture's.
struct ImageBinding {
    enum Access { Read, Write, ReadWrite };
    std::string uniform;
    std::string texture;
    Access access = Read;
    int level = 0;

    bool writes() const { return access != Read; }
};

class GpuProgram {
public:
    GpuProgram();
    ~GpuProgram();
    GpuProgram(const GpuProgram&) = delete;
    GpuProgram& operator=(const GpuProgram&) = delete;

    // Takes ownership and uploads every remembered parameter in name order.
    void setGLSLGpuProgram(GLSLGpuProgram* program);
    void updateParameters();

    // Stores the value under the name (replacing any earlier parameter of
    // that name) and uploads it at once. Afterwards no program is current.
    void setParameter(const std::string& name, int value);
    void setParameter(const std::string& name, float value);
    void setParameter(const std::string& name, bool value);
    void setParameter(const std::string& name, const Vec2f& value);
    void setParameter(const std::string& name, const Vec3f& value);
    void setParameter(const std::string& name, const Vec4f& value);
    void setParameter(const std::string& name, const Matrix4& value);
    void setParameter(const std::string& name, const std::vector<Vec4f>& value);
    void setParameter(const std::string& name, const std::vector<Matrix4>& value);

    void setInputTexture(const std::string& bindingName, const std::string& textureName);
    // An output written at one mip level (0: the base image, whose mipmaps
    // are regenerated after the pass; other levels are left as written).
    void addOutput(const std::string& textureName, int level = 0);
    // Images a compute program writes are its outputs too, at their level.
    void addImage(const ImageBinding& image);
    void bind();
    void unbind();

    BaseGLSLGpuProgramParameter* getParameter(const std::string& name) const;
    GLSLGpuProgram* getGLSLGpuProgram() const { return glslProgram.get(); }
    const std::map<std::string, std::string>& getInputTextures() const { return inputTextures; }
    const std::vector<std::string>& getOutputs() const { return outputs; }
    // The mip level of each output, in the order of getOutputs().
    const std::vector<int>& outputLevels() const { return m_outputLevels; }
    const std::vector<ImageBinding>& images() const { return m_images; }
    // Binds the images to image units 0, 1, ... in declaration order.
    void bindImages();

    // Each parameter's and input's declaration as its description file wrote
    // it, keyed by kind and name ("float radius", "input SamplesTexture"): a
    // reload that keeps tuned values keeps them only where it is unchanged.
    void setDeclaration(const std::string& key, const std::string& text) { m_declarations[key] = text; }
    // The tunable values of the last input section, in order; hasInputSection
    // tells a program with an empty section (an empty dock) from one without.
    void declareInputSection() { m_declaredParameters.clear(), inputSection = true; }
    void declareParameter(const DeclaredParameter& parameter) { m_declaredParameters.push_back(parameter); }
    // The declaration of that name takes the parameter's values (a value set
    // from outside the dock); appended when there is none.
    void redeclareParameter(const DeclaredParameter& parameter);
    const std::vector<DeclaredParameter>& declaredParameters() const { return m_declaredParameters; }
    bool hasInputSection() const { return inputSection; }
    const std::map<std::string, std::string>& declarations() const { return m_declarations; }

private:
    template <class T>
    void store(const std::string& name, const T& value);

    using Parameters = std::map<std::string, std::unique_ptr<BaseGLSLGpuProgramParameter>>;
    Parameters::iterator findParameter(const std::string& name);

    std::unique_ptr<GLSLGpuProgram> glslProgram;
    Parameters parameters;
    std::map<std::string, std::string> inputTextures;
    std::vector<std::string> outputs;
    std::vector<int> m_outputLevels;
    std::vector<ImageBinding> m_images;
    std::map<std::string, std::string> m_declarations;
    std::vector<DeclaredParameter> m_declaredParameters;
    bool inputSection = false;

    // The entries last found for long-lived name strings (the frame loop
    // passes the same five every frame): one comparison instead of a walk
    // down the map. Entries are never erased, so the iterators stay valid.
    struct RecentName {
        std::uintptr_t name = 0; // address of the string last passed in
        Parameters::iterator entry;
    };
    RecentName recentNames[8];
    unsigned nextRecentName = 0;
};

// The value last set under the name, when it was set with type T.
template <class T>
bool storedValue(const GpuProgram* program, const std::string& name, T& value)
{
    const auto* stored =
        program ? dynamic_cast<const GLSLGpuProgramParameter<T>*>(program->getParameter(name)) : nullptr;
    if (stored)
        value = stored->getValue();
    return stored != nullptr;
}

} // namespace Kavren
