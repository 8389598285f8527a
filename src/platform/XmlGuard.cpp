/*
 * Loads XML text into TinyXML documents, but measures its nesting with a flat scan before the
 * recursive parser sees it. A path is checked for its kind, read whole and handed on as text,
 * which is then scanned, given plain line ends, padded and parsed. Refusals and parser errors both
 * end up in the document's own error state, from which the report is printed afterwards.
 */
#include "platform/XmlGuard.h"

#include <tinyxml.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace Kavren {

namespace {

// Index just past the first occurrence of terminator at or after from, or
// the end of the text when it never comes.
size_t skipPast(const std::string& text, size_t from, const char* terminator)
{
    const size_t found = text.find(terminator, from);
    return found == std::string::npos ? text.size() : found + std::char_traits<char>::length(terminator);
}

bool startsWith(const std::string& text, size_t at, const char* prefix)
{
    // compare() clips at the end of the text, so a prefix cut short there is simply unequal. It
    // throws when at lies beyond the end; the scan only passes positions where it found a '<'.
    return text.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

} // namespace

// One loop with a counter, so the scan itself cannot run out of stack. In "<a><b/></a>" the tag a
// raises depth to 1, b sets deepest to 2 without raising depth, and the end tag brings depth back
// to 0: the result is 2.
int xmlNestingDepth(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    size_t i = text.find('<');
    while (i < text.size()) {
        // The longer prefixes go first: "<!" matches comments and CDATA too, and would end them at
        // the first '>' inside.
        if (startsWith(text, i, "<!--")) {
            i = skipPast(text, i + 4, "-->");
        } else if (startsWith(text, i, "<![CDATA[")) {
            i = skipPast(text, i + 9, "]]>");
        } else if (startsWith(text, i, "<?")) {
            i = skipPast(text, i + 2, "?>");
        } else if (startsWith(text, i, "<!")) {
            i = skipPast(text, i + 2, ">");
        } else if (startsWith(text, i, "</")) {
            // A stray end tag must not push depth below zero, or the elements after it would count
            // as too shallow.
            if (depth > 0)
                --depth;
            i = skipPast(text, i + 2, ">");
        } else {
            // A start tag; quoted attribute values may hold '>' and '/'.
            size_t j = i + 1;
            char quote = 0;
            bool selfClosing = false;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    selfClosing = text[j - 1] == '/';
                    break;
                }
            }
            if (depth + 1 > deepest)
                deepest = depth + 1;
            if (!selfClosing)
                ++depth;
            i = j < text.size() ? j + 1 : j;
        }
        i = text.find('<', i);
    }
    return deepest;
}

bool loadXmlDocument(TiXmlDocument& document, const std::string& path)
{
    // TinyXML keeps the first error and ignores later ones, so an old one has to go before a
    // refusal can be recorded.
    document.ClearError();
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        document.Clear();
        document.SetValue(path);
        document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the fail bit on text, not on in, so it still reaches parseXmlText.
    if (in)
        text << in.rdbuf();
    // A missing or unreadable file is left to the parser, which reports it.
    if (!in || in.bad())
        return document.LoadFile(path.c_str());
    const bool parsed = parseXmlText(document, text.str());
    // The path becomes the document's value, which reportXmlLoadError prints as the file name.
    document.SetValue(path);
    return parsed;
}

bool parseXmlText(TiXmlDocument& document, const std::string& text)
{
    document.Clear();
    document.ClearError();
    if (xmlNestingDepth(text) > maxXmlNesting) {
        document.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    std::string padded;
    padded.reserve(text.size() + 4);
    // "\r\n" and a lone '\r' each become one '\n': "a\r\nb\rc" turns into "a\nb\nc".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            padded += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            padded += text[i];
        }
    }
    // A UTF-8 sequence is at most four bytes long.
    padded.append(4, '\0');
    document.Parse(padded.c_str());
    return !document.Error();
}

void reportXmlLoadError(const TiXmlDocument& document)
{
    std::printf("erreur while loading\n");
    std::printf("error #%d : %s\n", document.ErrorId(), document.ErrorDesc());
    // Where it went wrong, in the form editors and the log dock open.
    if (document.Value() && *document.Value())
        std::printf("%s:%d:%d: %s\n", document.Value(), document.ErrorRow(), document.ErrorCol(), document.ErrorDesc());
    std::fflush(stdout);
}

} // namespace Kavren
