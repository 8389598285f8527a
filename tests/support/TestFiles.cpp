/*
 * Helpers for tests that need files: whole-file reading and writing, nested XML text, and a
 * temporary working directory that is left again on destruction.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace Kavren {
namespace Test {

std::string readFile(const std::string& path)
{
    // Binary mode keeps line endings such as CR LF unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// For "a" and 2 levels the result is <a><a></a></a>; 0 levels give an empty string.
std::string nestedXml(const std::string& element, int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<" + element + ">";
    for (int i = 0; i < levels; ++i)
        text += "</" + element + ">";
    return text;
}

ScopedWorkingDirectory::ScopedWorkingDirectory()
{
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer))
        previous = buffer;
    // An empty previous tells the destructor that there is nothing to go back to.
    if (::chdir(directory.path().toLocal8Bit().constData()) != 0)
        previous.clear();
}

// The body runs before the members are destroyed, so the process has left the folder by the time
// directory goes away.
ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    if (!previous.empty() && ::chdir(previous.c_str()) != 0)
        previous.clear();
}

std::string ScopedWorkingDirectory::path() const { return directory.path().toStdString(); }

void ScopedWorkingDirectory::write(const std::string& relativePath, const std::string& content) const
{
    writeFile(path() + "/" + relativePath, content);
}

} // namespace Test
} // namespace Kavren
