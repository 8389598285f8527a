/*
 * Turns free-form names into file-name parts, splices tags into output paths and checks that no
 * two listed outputs resolve to the same file. The check covers only what was added before it, so
 * every output has to be listed first.
 */
#include "render/OutputNames.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

namespace Kavren {

std::string fileNamePart(const std::string& name)
{
    std::string out;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up count as separators whatever the locale, and a run gives one '-': the
        // two UTF-8 bytes of "é" in "aéb" give "a-b".
        if (u < 0x80 && std::isalnum(u))
            out += static_cast<char>(std::tolower(u));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? "unnamed" : out;
}

std::string taggedPath(const std::string& path, const std::string& tag)
{
    const std::filesystem::path p(path);
    std::filesystem::path tagged = p;
    tagged.replace_filename(p.stem().string() + tag + p.extension().string());
    return tagged.string();
}

void OutputFiles::add(const std::string& path, const std::string& what) { files.emplace_back(path, what); }

bool OutputFiles::distinct(std::string& error) const
{
    std::map<std::string, std::string> seen; // canonical path -> writer
    for (const auto& file : files) {
        std::error_code failed;
        std::filesystem::path where = std::filesystem::weakly_canonical(std::filesystem::absolute(file.first), failed);
        // When links cannot be resolved, the absolute path is compared by its text, with "." and
        // ".." folded away.
        if (failed)
            where = std::filesystem::absolute(file.first).lexically_normal();
        const auto inserted = seen.emplace(where.string(), file.second);
        if (!inserted.second) {
            error = inserted.first->second + " and " + file.second + " would both write " + file.first;
            return false;
        }
    }
    return true;
}

} // namespace Kavren
