#pragma once

// GLSL source files to one linked GL program object. Sources pass through a
// small #include "file" expander that remembers where every expanded line
// came from, so compile logs can be shown against the files a reader edits.

#include <memory>
#include <string>
#include <vector>

typedef unsigned int GLenum;
typedef unsigned int GLuint;

namespace Kavren {

struct SourceLine {
    std::string file;
    int line = 0; // 1-based
};

// Entry k describes line k + 1 of the most recently expanded source text.
extern std::vector<SourceLine> includeLineMap;

// Prints every pending GL error as "glError in file %s @ line %d: %s" on
// standard output, the file as the project names it (src/...); true when
// there was at least one. Each place and error is printed once until
// forgetToldGLErrors() (a reload of the data folder).
bool checkGLError(const char* file, int line);
void forgetToldGLErrors();
// "/anywhere/src/gpu/Shader.cpp" -> "src/gpu/Shader.cpp".
std::string projectSourcePath(const char* file);

// The file's size plus one, or 0 (with a message) when it cannot be read.
unsigned textFileSize(const std::string& path);
// The whole file, zero-terminated; size receives textFileSize(path). A
// missing file gives an empty text and size 0.
std::unique_ptr<char[]> readTextFile(const std::string& path, unsigned& size);
// Expands #include "file" directives (resolved against directory) and refills
// includeLineMap.
std::string expandIncludes(const std::string& filePath, const std::string& source, const std::string& directory);
// The comment line put before every stage's expanded text when it is
// compiled ("// kavren: geometry stage"); compile logs are translated past it.
std::string stageLine(GLenum type);
// The log with the driver's line references replaced by file and line.
std::string translateInfoLog(const std::string& log);
// The first error line of a translated log, Mesa's "0:<file>:12(5): error: x"
// as "file:12: error: x"; other lines as they are; empty without an error.
std::string firstCompileError(const std::string& translatedLog);

class Shader {
public:
    explicit Shader(const std::string& name);
    virtual ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    // Builds the program from up to three stages (empty path: stage absent).
    // Never stops on a failure: compile logs and GL errors are the report.
    void loadShaders(const std::string& vertexFile, const std::string& fragmentFile, const std::string& geometryFile);
    // A program of one compute stage (GLSL 4.30 or later).
    void loadComputeShader(const std::string& computeFile);
    void loadVertexShader(const std::string& path);
    void loadGeometryShader(const std::string& path);
    void loadFragmentShader(const std::string& path);
    void compileAndAttach(GLuint& handle, GLenum type, const std::string& source);
    void setGeometryParameters(GLenum inputType, GLenum outputType);

    void release();
    void use();
    void unUse();

    int getUniformLocation(GLuint program, const std::string& uniform) const;
    int getAttributeLocation(GLuint program, const std::string& attribute) const;

    unsigned getUniformBlockIndex(const std::string& block) const;
    int getUniformBlockSize(unsigned index) const;
    void bindUniformBlock(unsigned index, unsigned bindingPoint);
    int getSubroutineUniformLocation(GLuint program, GLenum stage, const std::string& uniform) const;
    int getVertexSubroutineUniformLocation(GLuint program, const std::string& uniform) const;
    int getFragmentSubroutineUniformLocation(GLuint program, const std::string& uniform) const;
    unsigned getSubroutineIndex(GLuint program, GLenum stage, const std::string& subroutine) const;

    // Named compile report: the raw log, then the translated one.
    void printShaderInfoLog(GLuint handle, const std::string& reportName);
    void printProgramInfoLog();
    static void printShaderInfoLog(GLuint handle);
    static void printProgramInfoLog(GLuint program);

    GLuint program() const { return m_program; }
    GLuint vertexShader() const { return m_vertexShader; }
    GLuint geometryShader() const { return m_geometryShader; }
    GLuint fragmentShader() const { return m_fragmentShader; }
    GLuint computeShader() const { return m_computeShader; }
    unsigned vertexSourceSize() const { return m_vertexSourceSize; }
    unsigned geometrySourceSize() const { return m_geometrySourceSize; }
    unsigned fragmentSourceSize() const { return m_fragmentSourceSize; }
    unsigned computeSourceSize() const { return m_computeSourceSize; }
    const std::string& name() const { return m_name; }
    // The first error line of the last build's compile logs, as
    // "file:line: message" where the driver's reference could be traced to a
    // source file; empty when every stage compiled.
    const std::string& firstCompileMessage() const { return firstError; }

private:
    void loadStage(const std::string& path, GLuint& handle, unsigned& sourceSize, GLenum type);

    GLuint m_program = 0;
    GLuint m_vertexShader = 0;
    GLuint m_geometryShader = 0;
    GLuint m_fragmentShader = 0;
    GLuint m_computeShader = 0;
    unsigned m_vertexSourceSize = 0;
    unsigned m_geometrySourceSize = 0;
    unsigned m_fragmentSourceSize = 0;
    unsigned m_computeSourceSize = 0;
    std::string m_name;
    std::string firstError;
};

} // namespace Kavren
