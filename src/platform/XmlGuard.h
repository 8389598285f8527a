#pragma once

#include <string>

class TiXmlDocument;

namespace Kavren {

// TinyXML recurses once per nesting level; far below the depth that overflows
// the stack, no description file of ours comes close to this.
constexpr int maxXmlNesting = 1000;

// Loads path into document like TiXmlDocument::LoadFile, but first refuses
// what would bring the parser down: a path that is not a regular file (a
// directory opens and reads as a huge file) and elements nested deeper than
// maxXmlNesting. Refusals are recorded as parser errors, so ErrorId() and
// ErrorDesc() explain every false result the same way.
bool loadXmlDocument(TiXmlDocument& document, const std::string& path);

// Parses text as LoadFile parses a file's bytes (line ends made "\n"),
// with the nesting guard above. TinyXML steps over a UTF-8 lead byte's whole
// sequence even where the text ends inside it, past the terminator: the
// text it reads is padded so such a step lands on a terminator again.
bool parseXmlText(TiXmlDocument& document, const std::string& text);

// The load-error report of every XML reader, on standard output:
// "erreur while loading" and "error #<id> : <description>".
void reportXmlLoadError(const TiXmlDocument& document);

// The deepest element nesting of an XML text, counted the way the parser
// descends (comments, declarations and CDATA do not nest).
int xmlNestingDepth(const std::string& text);

} // namespace Kavren
