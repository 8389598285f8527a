/*
 * Builds OpenGL programs from GLSL files and leads compiler messages back to the file and line
 * they came from. For each stage the text is read, its includes are expanded into one string, a
 * stage line is put in front, and the result is compiled and attached to m_program, which is
 * linked after the last stage. Expansion records the origin of each output line in includeLineMap,
 * where the log translators look up the driver's line numbers. That map is shared by all Shader
 * objects and rebuilt by each expansion, so a log has to be translated before the next stage is
 * expanded.
 */
#include <GL/glew.h>

#include "gpu/Shader.h"
#include "platform/Files.h"

#include <GL/glu.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <set>
#include <tuple>
#include <sys/stat.h>

// A macro, because __FILE__ and __LINE__ must expand at the place of the check. The leading ::
// lets it be used inside any namespace.
#define KAVREN_CHECK_GL() ::Kavren::checkGLError(__FILE__, __LINE__)

namespace Kavren {

// Entry n - 1 gives the origin of line n of the text last returned by expandIncludes, counted
// before the stage line is added.
std::vector<SourceLine> includeLineMap;

namespace {
// Places and causes told already: a fault in a frame would otherwise repeat
// its line on every frame and drown everything else.
std::set<std::tuple<std::string, int, GLenum>>& toldErrors()
{
    static std::set<std::tuple<std::string, int, GLenum>> told;
    return told;
}
} // namespace

// Cuts at the last "/src/", or at the last "/tests/" when there is no "/src/":
// "/build/x/src/gpu/Shader.cpp" becomes "src/gpu/Shader.cpp". A path with neither is returned
// whole, and null gives an empty string.
std::string projectSourcePath(const char* file)
{
    // The compiler's path starts wherever the sources were built; the project
    // names its files from src/ (or tests/) on.
    const std::string path = file ? file : "";
    for (const char* root : {"/src/", "/tests/"}) {
        const std::size_t at = path.rfind(root);
        if (at != std::string::npos)
            return path.substr(at + 1);
    }
    return path;
}

// Returns true whenever an error was pending, even one whose line was printed before and is now
// kept quiet. It reads until GL_NO_ERROR because GL may hold several error flags at once, and one
// left behind would be blamed on the next check.
bool checkGLError(const char* file, int line)
{
    bool reported = false;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        reported = true;
        const std::string source = projectSourcePath(file);
        // insert reports false for a known file, line and code. The continue still fetches the
        // next error, so the flags are drained either way.
        if (!toldErrors().insert(std::make_tuple(source, line, error)).second)
            continue;
        const GLubyte* text = gluErrorString(error);
        std::printf("glError in file %s @ line %d: %s\n", source.c_str(), line,
                    text ? reinterpret_cast<const char*>(text) : "unknown error");
        std::fflush(stdout);
    }
    return reported;
}

// After this, an error at a place already told is printed once more.
void forgetToldGLErrors() { toldErrors().clear(); }

// Returns the buffer size needed for the text and its terminating null, so an empty file gives 1
// and 0 is left to mean that no file could be read.
unsigned textFileSize(const std::string& path)
{
    // fopen succeeds on a directory here and its size reads as huge, so only
    // regular files count as shader sources.
    std::FILE* file = nullptr;
    if (Platform::isRegularFile(path))
        file = std::fopen(path.c_str(), "r");
    if (!file) {
        std::printf("shader files doesn't exist\n");
        return 0;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    // ftell gives -1 on failure. The upper bound keeps the + 1 below from wrapping to 0, which
    // callers take for a missing file.
    if (size < 0 || static_cast<unsigned long>(size) >= 0xffffffffUL) {
        std::printf("shader files doesn't exist\n");
        return 0;
    }
    return static_cast<unsigned>(size) + 1;
}

// The result is a null-terminated buffer in every case, so callers can scan it without a check.
// They tell a missing file from an empty one by size: 0 against 1.
std::unique_ptr<char[]> readTextFile(const std::string& path, unsigned& size)
{
    size = textFileSize(path);
    if (size == 0) {
        std::unique_ptr<char[]> empty(new char[1]);
        empty[0] = '\0';
        return empty;
    }
    std::unique_ptr<char[]> text(new char[size]);
    std::size_t count = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        count = std::fread(text.get(), 1, size - 1, file);
        std::fclose(file);
    }
    // Terminates after the bytes really read. The count can be below size - 1 where text mode
    // shortens line ends, and it stays 0 if the second fopen fails.
    text[count] = '\0';
    return text;
}

namespace {

// The directory must be empty or end with its separator, because the name is appended directly.
// Only "../" at the start of the name is resolved; one further inside is left to the file system.
std::string resolveInclude(const std::string& directory, std::string name)
{
    if (name.compare(0, 3, "../") != 0)
        return directory + name;
    std::string base = directory;
    while (name.compare(0, 3, "../") == 0) {
        // Dropping the last character takes off the separator: "shaders/gi/" becomes "shaders/gi",
        // whose directory is the parent. Each turn removes one "../" from the name, so the loop
        // ends.
        base = Platform::directoryOf(base.empty() ? base : base.substr(0, base.size() - 1));
        name.erase(0, 3);
    }
    return base + name;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns i unchanged when no digit stands there or i is at the end, which is how callers detect a
// missing number.
std::size_t skipDigits(const std::string& text, std::size_t i)
{
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i;
}

// Lines the compiled text has before the expanded one (the stage line).
long linesBeforeExpanded = 0;

const SourceLine* lineMapEntry(long number)
{
    number -= linesBeforeExpanded;
    if (number < 1 || static_cast<unsigned long>(number) > includeLineMap.size())
        return nullptr;
    return &includeLineMap[static_cast<std::size_t>(number - 1)];
}

// Mesa writes "STRING:LINE(COLUMN): error: ...", where the parenthesised
// number is a column. Such a line becomes "STRING:<file>:line(COLUMN): ...":
// the driver's shape with its line number replaced by the source file and its
// line. The rest of the line is the message and is copied as it is. False
// when the line does not start with that location.
bool translateMesaLocation(const std::string& line, std::string& out)
{
    const std::size_t stringEnd = skipDigits(line, 0);
    if (stringEnd == 0 || stringEnd >= line.size() || line[stringEnd] != ':')
        return false;
    const std::size_t lineStart = stringEnd + 1;
    const std::size_t lineEnd = skipDigits(line, lineStart);
    if (lineEnd == lineStart || lineEnd >= line.size() || line[lineEnd] != '(')
        return false;
    const std::size_t columnEnd = skipDigits(line, lineEnd + 1);
    if (columnEnd == lineEnd + 1 || columnEnd >= line.size() || line[columnEnd] != ')')
        return false;

    const SourceLine* entry = lineMapEntry(std::strtol(line.c_str() + lineStart, nullptr, 10));
    // An unknown line number leaves the line as it was but still counts as handled. With false,
    // translateParenthesised would take the column in parentheses for a line number.
    if (!entry) {
        out += line;
        return true;
    }
    out.append(line, 0, lineStart);
    out += "<" + entry->file + ">:" + std::to_string(entry->line);
    out.append(line, lineEnd, std::string::npos);
    return true;
}

// Other drivers write "STRING(LINE) : error ...": every "(N)" whose N is a
// line of the expanded text becomes "<file>(line)".
void translateParenthesised(const std::string& line, std::string& out)
{
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '(') {
            const std::size_t close = line.find(')', i + 1);
            if (close != std::string::npos) {
                const std::string inside = line.substr(i + 1, close - i - 1);
                char* end = nullptr;
                const long number = std::strtol(inside.c_str(), &end, 10);
                // strtol leaves end at the start when it finds no number, so text such as "(vec3)"
                // is copied unchanged.
                if (end != inside.c_str()) {
                    if (const SourceLine* entry = lineMapEntry(number)) {
                        out += "<" + entry->file + ">(" + std::to_string(entry->line) + ")";
                        i = close + 1;
                        continue;
                    }
                }
            }
        }
        // Copies one character only, so a "(" that was not replaced does not hide another one
        // nested inside it.
        out += line[i];
        ++i;
    }
}

} // namespace

std::string expandIncludes(const std::string& filePath, const std::string& source, const std::string& directory)
{
    static const std::string marker = "#include \"";
    includeLineMap.clear();
    // Numbers refer to the bare expanded text until loadStage puts its own line in front.
    linesBeforeExpanded = 0;
    std::string out;
    out.reserve(source.size() + 1);
    int lineNumber = 1;
    std::size_t start = 0;
    for (std::size_t end = source.find('\n'); end != std::string::npos; end = source.find('\n', start)) {
        const std::string line = source.substr(start, end - start);
        // The output line being built is credited to the last included line
        // that landed in it, else to this line of the stage's file.
        SourceLine origin{filePath, lineNumber};
        std::size_t done = 0;
        for (std::size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, done)) {
            const std::size_t nameStart = at + marker.size();
            const std::size_t close = line.find('"', nameStart);
            // Without a closing quote on its line the text is no directive:
            // it is kept as written (the compiler then points at it) and the
            // scan of this line ends, never reading past the line.
            if (close == std::string::npos)
                break;
            // Text before the directive stays on the same output line as the first included line.
            out.append(line, done, at - done);
            const std::string resolved = resolveInclude(directory, line.substr(nameStart, close - nameStart));
            unsigned size = 0;
            const std::unique_ptr<char[]> included = readTextFile(resolved, size);
            int includedLine = 1;
            // Set even if the included file is empty or missing, so the line the directive leaves
            // behind points at the file that was asked for.
            origin = SourceLine{resolved, includedLine};
            for (const char* c = included.get(); *c; ++c) {
                if (*c == '\n') {
                    // The line just ended belongs to the current origin, so the entry is stored
                    // before origin moves on to the next included line.
                    includeLineMap.push_back(origin);
                    origin = SourceLine{resolved, ++includedLine};
                }
            }
            out += included.get();
            done = close + 1;
        }
        // Whatever follows the last directive joins the included file's unfinished last line, or
        // stands alone if that file ended with a line break.
        out.append(line, done, std::string::npos);
        out += '\n';
        includeLineMap.push_back(origin);
        ++lineNumber;
        start = end + 1;
    }
    // The text after the last line break is copied without a search for includes. It is empty when
    // the source ends with a line break, which then yields one extra blank line with its own map
    // entry: "a\nb\n" gives three lines and three entries.
    out.append(source, start, std::string::npos);
    out += '\n';
    includeLineMap.push_back(SourceLine{filePath, lineNumber});
    return out;
}

// Each result must be exactly one line, as loadStage counts it as one. Being a comment, it may
// stand before a #version directive.
std::string stageLine(GLenum type)
{
    switch (type) {
    case GL_VERTEX_SHADER:
        return "// kavren: vertex stage\n";
    case GL_GEOMETRY_SHADER_EXT:
        return "// kavren: geometry stage\n";
    case GL_FRAGMENT_SHADER:
        return "// kavren: fragment stage\n";
    case GL_COMPUTE_SHADER:
        return "// kavren: compute stage\n";
    default:
        return "// kavren: stage " + std::to_string(type) + "\n";
    }
}

std::string translateInfoLog(const std::string& log)
{
    std::string out;
    out.reserve(log.size());
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        // The line break stays part of the line, so the output keeps the log's line structure, and
        // a last line without one is still taken.
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(start, end - start);
        // The Mesa form is tried first, since its column in parentheses looks like the line number
        // of the other form.
        if (!translateMesaLocation(line, out))
            translateParenthesised(line, out);
        start = end;
    }
    return out;
}

Shader::Shader(const std::string& name)
    : m_name(name)
{
    KAVREN_CHECK_GL();
}

// A non-zero source size marks a stage that loadStage went on to compile. GL ignores a handle of
// 0, so a stage already released does no harm here.
Shader::~Shader()
{
    if (m_vertexSourceSize != 0)
        glDeleteShader(m_vertexShader);
    if (m_fragmentSourceSize != 0)
        glDeleteShader(m_fragmentShader);
    if (m_geometrySourceSize != 0)
        glDeleteShader(m_geometryShader);
    if (m_computeSourceSize != 0)
        glDeleteShader(m_computeShader);
    if (m_program != 0)
        glDeleteProgram(m_program);
}

// Can be called again to reload: the former program and shaders are deleted first. The new program
// starts without uniform values or block bindings, and locations fetched from the old one must be
// asked for again.
void Shader::loadShaders(const std::string& vertexFile, const std::string& fragmentFile,
                         const std::string& geometryFile)
{
    KAVREN_CHECK_GL();
    release();
    firstError.clear();
    // The program must exist before the stages are loaded, because compileAndAttach attaches to it
    // at once.
    m_program = glCreateProgram();
    loadVertexShader(vertexFile);
    loadGeometryShader(geometryFile);
    loadFragmentShader(fragmentFile);
    KAVREN_CHECK_GL();
    // Linking comes after all stages are attached and the geometry limits are set, since both take
    // effect only at link time. Its messages are printed by printProgramInfoLog.
    glLinkProgram(m_program);
    KAVREN_CHECK_GL();
}

// Compute gets a program of its own, as GL does not link a compute stage together with the other
// kinds.
void Shader::loadComputeShader(const std::string& computeFile)
{
    KAVREN_CHECK_GL();
    release();
    m_program = glCreateProgram();
    loadStage(computeFile, m_computeShader, m_computeSourceSize, GL_COMPUTE_SHADER);
    glLinkProgram(m_program);
    KAVREN_CHECK_GL();
}

void Shader::loadVertexShader(const std::string& path)
{
    loadStage(path, m_vertexShader, m_vertexSourceSize, GL_VERTEX_SHADER);
}

void Shader::loadGeometryShader(const std::string& path)
{
    loadStage(path, m_geometryShader, m_geometrySourceSize, GL_GEOMETRY_SHADER_EXT);
}

void Shader::loadFragmentShader(const std::string& path)
{
    loadStage(path, m_fragmentShader, m_fragmentSourceSize, GL_FRAGMENT_SHADER);
}

void Shader::loadStage(const std::string& path, GLuint& handle, unsigned& sourceSize, GLenum type)
{
    KAVREN_CHECK_GL();
    // An empty path means the stage is not wanted; handle and size stay untouched.
    if (path.empty())
        return;
    // A missing file sets sourceSize to 0, and the stage is then neither compiled nor attached.
    const std::unique_ptr<char[]> text = readTextFile(path, sourceSize);
    const std::string expanded = expandIncludes(path, text.get(), Platform::directoryOf(path));
    if (sourceSize != 0) {
        // Mesa takes two stages of byte-identical text for one (a copy of a
        // fragment shader given as the geometry stage) and its link then uses
        // freed memory; a first line naming the stage keeps every stage's text
        // its own. The log's line references skip that line.
        linesBeforeExpanded = 1;
        compileAndAttach(handle, type, stageLine(type) + expanded);
        if (type == GL_GEOMETRY_SHADER_EXT) {
            setGeometryParameters(GL_TRIANGLES, GL_TRIANGLE_STRIP);
            // The entry point exists only with GL_EXT_geometry_shader4; core
            // geometry shaders declare their limits with layout qualifiers.
            if (glProgramParameteriEXT) {
                // Asks for the most vertices the driver allows, so the shader's own output count
                // need not be known here.
                GLint maximum = 0;
                glGetIntegerv(GL_MAX_GEOMETRY_OUTPUT_VERTICES_EXT, &maximum);
                glProgramParameteriEXT(m_program, GL_GEOMETRY_VERTICES_OUT_EXT, maximum);
            }
            KAVREN_CHECK_GL();
        }
    }
    KAVREN_CHECK_GL();
}

// Needs m_program to exist and includeLineMap to describe this source, because the log is
// translated here. The shader is attached whether or not it compiled; a failure shows in the log
// and in firstError.
void Shader::compileAndAttach(GLuint& handle, GLenum type, const std::string& source)
{
    KAVREN_CHECK_GL();
    handle = glCreateShader(type);
    KAVREN_CHECK_GL();
    const char* text = source.c_str();
    // The null length array tells GL to read up to the terminating null. GL copies the text, so
    // source need not outlive the call.
    glShaderSource(handle, 1, &text, nullptr);
    KAVREN_CHECK_GL();
    glCompileShader(handle);
    KAVREN_CHECK_GL();
    printShaderInfoLog(handle, m_name);
    glAttachShader(m_program, handle);
    KAVREN_CHECK_GL();
}

void Shader::setGeometryParameters(GLenum inputType, GLenum outputType)
{
    // Null on drivers without GL_EXT_geometry_shader4 (llvmpipe among them):
    // calling it would crash, and the shader's layout qualifiers say the same.
    if (!glProgramParameteriEXT)
        return;
    KAVREN_CHECK_GL();
    glProgramParameteriEXT(m_program, GL_GEOMETRY_INPUT_TYPE_EXT, static_cast<GLint>(inputType));
    KAVREN_CHECK_GL();
    glProgramParameteriEXT(m_program, GL_GEOMETRY_OUTPUT_TYPE_EXT, static_cast<GLint>(outputType));
    KAVREN_CHECK_GL();
}

// Deletes what the object holds and sets the handles to 0, so a second call does nothing. GL keeps
// an attached shader until its program goes, and a program in use until another replaces it.
void Shader::release()
{
    KAVREN_CHECK_GL();
    if (m_vertexShader != 0)
        glDeleteShader(m_vertexShader);
    if (m_geometryShader != 0)
        glDeleteShader(m_geometryShader);
    if (m_fragmentShader != 0)
        glDeleteShader(m_fragmentShader);
    if (m_computeShader != 0)
        glDeleteShader(m_computeShader);
    if (m_program != 0)
        glDeleteProgram(m_program);
    m_vertexShader = m_geometryShader = m_fragmentShader = m_computeShader = m_program = 0;
    KAVREN_CHECK_GL();
}

void Shader::use()
{
    KAVREN_CHECK_GL();
    glUseProgram(m_program);
    KAVREN_CHECK_GL();
}

void Shader::unUse()
{
    KAVREN_CHECK_GL();
    glUseProgram(0);
    KAVREN_CHECK_GL();
}

// Looks in the given program, not in m_program. GL answers -1 for a name that is unknown or was
// optimised away, and setting a uniform at -1 is silently ignored.
int Shader::getUniformLocation(GLuint programHandle, const std::string& uniform) const
{
    KAVREN_CHECK_GL();
    const GLint location = glGetUniformLocation(programHandle, uniform.c_str());
    KAVREN_CHECK_GL();
    return location;
}

int Shader::getAttributeLocation(GLuint programHandle, const std::string& attribute) const
{
    const GLint location = glGetAttribLocation(programHandle, attribute.c_str());
    KAVREN_CHECK_GL();
    return location;
}

// An unknown block gives GL_INVALID_INDEX, which must not be passed on to getUniformBlockSize or
// bindUniformBlock.
unsigned Shader::getUniformBlockIndex(const std::string& block) const
{
    return glGetUniformBlockIndex(m_program, block.c_str());
}

// The size is in bytes and stays 0 if the query fails, since GL then leaves the variable alone.
int Shader::getUniformBlockSize(unsigned index) const
{
    GLint size = 0;
    glGetActiveUniformBlockiv(m_program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    KAVREN_CHECK_GL();
    return size;
}

// The binding is stored in the program, so it has to be made again after each load.
void Shader::bindUniformBlock(unsigned index, unsigned bindingPoint)
{
    glUniformBlockBinding(m_program, index, bindingPoint);
    KAVREN_CHECK_GL();
}

int Shader::getSubroutineUniformLocation(GLuint programHandle, GLenum stage, const std::string& uniform) const
{
    KAVREN_CHECK_GL();
    const GLint location = glGetSubroutineUniformLocation(programHandle, stage, uniform.c_str());
    KAVREN_CHECK_GL();
    return location;
}

int Shader::getVertexSubroutineUniformLocation(GLuint programHandle, const std::string& uniform) const
{
    return getSubroutineUniformLocation(programHandle, GL_VERTEX_SHADER, uniform);
}

int Shader::getFragmentSubroutineUniformLocation(GLuint programHandle, const std::string& uniform) const
{
    return getSubroutineUniformLocation(programHandle, GL_FRAGMENT_SHADER, uniform);
}

// The index belongs to one stage of one program; GL_INVALID_INDEX means the name is not an active
// subroutine there.
unsigned Shader::getSubroutineIndex(GLuint programHandle, GLenum stage, const std::string& subroutine) const
{
    const GLuint index = glGetSubroutineIndex(programHandle, stage, subroutine.c_str());
    KAVREN_CHECK_GL();
    return index;
}

namespace {

// The log as the driver wrote it; the process ends when no buffer can be had.
template <class LengthQuery, class LogQuery>
bool readInfoLog(GLuint object, LengthQuery lengthQuery, LogQuery logQuery, std::string& log)
{
    KAVREN_CHECK_GL();
    GLint length = 0;
    lengthQuery(object, GL_INFO_LOG_LENGTH, &length);
    KAVREN_CHECK_GL();
    // GL reports 0 when there is no log, and log is then left unchanged.
    if (length <= 0)
        return false;
    char* buffer = new (std::nothrow) char[static_cast<std::size_t>(length)];
    if (!buffer) {
        std::printf("ERROR: Could not allocate InfoLog buffer\n");
        std::fflush(stdout);
        std::exit(1);
    }
    GLsizei written = 0;
    logQuery(object, length, &written, buffer);
    // The reported length includes the terminating null while written does not, so the string ends
    // up without it.
    log.assign(buffer, static_cast<std::size_t>(written > 0 ? written : 0));
    delete[] buffer;
    return true;
}

bool readShaderLog(GLuint shader, std::string& log)
{
    return readInfoLog(
        shader, [](GLuint o, GLenum p, GLint* v) { glGetShaderiv(o, p, v); },
        [](GLuint o, GLsizei n, GLsizei* w, char* b) { glGetShaderInfoLog(o, n, w, b); }, log);
}

bool readProgramLog(GLuint program, std::string& log)
{
    return readInfoLog(
        program, [](GLuint o, GLenum p, GLint* v) { glGetProgramiv(o, p, v); },
        [](GLuint o, GLsizei n, GLsizei* w, char* b) { glGetProgramInfoLog(o, n, w, b); }, log);
}

} // namespace

// Expects a log that has passed through translateInfoLog. The first line containing "error" or
// "ERROR" decides; warnings before it are skipped, and a log without such a line gives an empty
// string.
std::string firstCompileError(const std::string& translatedLog)
{
    std::size_t start = 0;
    while (start < translatedLog.size()) {
        std::size_t end = translatedLog.find('\n', start);
        if (end == std::string::npos)
            end = translatedLog.size();
        const std::string line = translatedLog.substr(start, end - start);
        start = end + 1;
        if (line.find("error") == std::string::npos && line.find("ERROR") == std::string::npos)
            continue;
        // "0:<file>:12(5): error: ..." (Mesa, translated) -> "file:12: error: ...".
        const std::size_t open = line.find('<');
        const std::size_t close = open == std::string::npos ? open : line.find('>', open);
        if (close != std::string::npos && close + 1 < line.size() && line[close + 1] == ':') {
            const std::size_t digits = skipDigits(line, close + 2);
            // Needs at least one digit after ">:"; the column in parentheses, the colon and the
            // spaces after it are then left out.
            if (digits > close + 2) {
                std::size_t rest = digits;
                if (rest < line.size() && line[rest] == '(') {
                    const std::size_t shut = line.find(')', rest);
                    rest = shut == std::string::npos ? rest : shut + 1;
                }
                if (rest < line.size() && line[rest] == ':')
                    ++rest;
                while (rest < line.size() && line[rest] == ' ')
                    ++rest;
                return line.substr(open + 1, close - open - 1) + ":" + line.substr(close + 2, digits - close - 2) +
                       ": " + line.substr(rest);
            }
        }
        return line;
    }
    return std::string();
}

// Prints the raw log as well as the translated one, so a wrong translation can be checked against
// the driver's own words.
void Shader::printShaderInfoLog(GLuint handle, const std::string& reportName)
{
    std::string log;
    if (readShaderLog(handle, log)) {
        const std::string translated = translateInfoLog(log);
        std::cerr << reportName << ": Shader InfoLog:" << std::endl << log << std::endl << translated << std::endl;
        // Keeps the earliest error only. As loadShaders clears it and then loads vertex, geometry
        // and fragment in that order, a vertex error wins over a later fragment error.
        if (firstError.empty())
            firstError = firstCompileError(translated);
    }
    KAVREN_CHECK_GL();
}

void Shader::printProgramInfoLog()
{
    std::string log;
    if (readProgramLog(m_program, log))
        std::cerr << m_name << ":Program InfoLog:" << std::endl << log << "\n" << std::endl;
    KAVREN_CHECK_GL();
}

// Prints the log untranslated and leaves firstError alone, so it suits handles whose text is no
// longer the one in includeLineMap.
void Shader::printShaderInfoLog(GLuint handle)
{
    std::string log;
    if (readShaderLog(handle, log))
        std::cerr << "InfoLog:" << std::endl << log << "\n" << std::endl;
    KAVREN_CHECK_GL();
}

void Shader::printProgramInfoLog(GLuint programHandle)
{
    std::string log;
    if (readProgramLog(programHandle, log))
        std::cerr << "InfoLog:" << std::endl << log << "\n" << std::endl;
    KAVREN_CHECK_GL();
}

} // namespace Kavren
