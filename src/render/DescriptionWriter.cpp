/*
 * Writes changed program values back into XML description files and copies whole data folders with
 * such changes applied. The file is parsed into a document and also scanned as plain text, and the
 * two lists of elements are paired so that each edit knows its byte range. Every edit is made in
 * the document and in the text, and the result is saved only if it parses back to the same
 * elements. Saving a folder elsewhere copies it into a staging folder, writes the values there and
 * renames it into place.
 */
#include "render/DescriptionWriter.h"

#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/XmlGuard.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

namespace Kavren {

namespace fs = std::filesystem;

namespace {

std::string attribute(const TiXmlElement* e, const char* name)
{
    const char* text = e->Attribute(name);
    return text ? text : std::string();
}

// Where a start tag and its attributes stand in the file's text.
struct TagText {
    // Positions are half-open ranges in the raw text, with entities still escaped. In <a b="12">
    // the value has begin 6 and end 8, a new attribute goes at 9 and the tag ends at 10.
    struct Value {
        std::string name;
        std::size_t begin = 0, end = 0; // the value between its quotes
        char quote = 0;                 // 0: written without quotes
    };
    std::string name;
    std::size_t begin = 0;   // its '<'
    std::size_t nameEnd = 0; // where a new attribute goes
    std::size_t end = 0;     // just past its '>'
    bool selfClosing = false;
    std::size_t closeBegin = std::string::npos; // the '<' of its end tag
    std::vector<Value> values;
};

// The four characters XML counts as white space; std::isspace would take more and depends on the
// locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The start tags of an XML text in document order, skipping what the parser
// skips (comments, CDATA, declarations), each with its end tag.
std::vector<TagText> tagsOf(const std::string& text)
{
    std::vector<TagText> tags;
    // Holds indices and not pointers, because the vector of tags moves its elements as it grows.
    std::vector<std::size_t> open;
    std::size_t i = 0;
    // A marker that is not found moves to the end of the text, which ends the scan.
    auto skipPast = [&](const char* marker) {
        const std::size_t at = text.find(marker, i);
        i = at == std::string::npos ? text.size() : at + std::char_traits<char>::length(marker);
    };
    while ((i = text.find('<', i)) != std::string::npos) {
        // Comments and CDATA sections also begin with "<!", so they have to be tested before the
        // general case; a '>' inside a comment would otherwise end it too early.
        if (text.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            skipPast("?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(i, 2, "</") == 0) {
            // Elements nest, so an end tag closes the innermost tag still open.
            if (!open.empty()) {
                tags[open.back()].closeBegin = i;
                open.pop_back();
            }
            skipPast(">");
        } else {
            TagText tag;
            tag.begin = i++;
            while (i < text.size() && !isSpace(text[i]) && text[i] != '/' && text[i] != '>')
                tag.name += text[i++];
            for (;;) {
                // Moves along after each attribute, so that at the end it stands right before the
                // '>' or '/>'.
                tag.nameEnd = i;
                while (i < text.size() && isSpace(text[i]))
                    ++i;
                if (i >= text.size())
                    break;
                if (text[i] == '>' || text.compare(i, 2, "/>") == 0) {
                    tag.nameEnd = i;
                    tag.selfClosing = text[i] == '/';
                    i += tag.selfClosing ? 2 : 1;
                    break;
                }
                TagText::Value value;
                while (i < text.size() && !isSpace(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/')
                    value.name += text[i++];
                while (i < text.size() && isSpace(text[i]))
                    ++i;
                // Stepping over one character guarantees progress: a stray '/' or '=' would
                // otherwise be looked at forever.
                if (value.name.empty() || i >= text.size() || text[i] != '=') {
                    ++i; // not an attribute: the parser would have refused the file
                    continue;
                }
                ++i;
                while (i < text.size() && isSpace(text[i]))
                    ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    value.quote = text[i++];
                    value.begin = i;
                    // Only the same quote ends the value, so a '>' or the other kind of quote
                    // inside it belongs to the value.
                    while (i < text.size() && text[i] != value.quote)
                        ++i;
                    value.end = i;
                    if (i < text.size())
                        ++i;
                } else {
                    value.begin = i;
                    // A value without quotes may contain a '/', as a path does; only "/>" together
                    // ends it.
                    while (i < text.size() && !isSpace(text[i]) && text[i] != '>' && text.compare(i, 2, "/>") != 0)
                        ++i;
                    value.end = i;
                }
                tag.values.push_back(value);
            }
            tag.end = i;
            // Taken before the push, the size is the index this tag is about to get. A
            // self-closing tag has no end tag to wait for and stays off the stack.
            if (!tag.selfClosing)
                open.push_back(tags.size());
            tags.push_back(tag);
        }
    }
    return tags;
}

// Only the quote that surrounds the value is escaped; the other kind may stand as it is. Inside
// double quotes, A "B" & C becomes A &quot;B&quot; &amp; C.
std::string escaped(const std::string& value, char quote)
{
    std::string out;
    for (char c : value) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"' && quote == '"')
            out += "&quot;";
        else if (c == '\'' && quote == '\'')
            out += "&apos;";
        else
            out += c;
    }
    return out;
}

// Changes to a description file made in its own text: only the changed
// values' bytes are replaced, and what is added is indented like its
// neighbours, so every other byte (layout, comments, blank lines) stays.
class TextEdits {
public:
    TextEdits(const std::string& fileText, TiXmlDocument& document)
        : text(fileText)
    {
        std::vector<TagText> tags = tagsOf(text);
        std::vector<TiXmlElement*> elements;
        // A parent is collected before its children and those before its next sibling, which is
        // the order of start tags in the text. That lets the two lists be paired by index, with
        // equal counts and names as the check.
        collect(document.RootElement() ? document.FirstChildElement() : nullptr, elements);
        matched = tags.size() == elements.size();
        for (std::size_t i = 0; matched && i < tags.size(); ++i) {
            matched = tags[i].name == elements[i]->ValueStr();
            places[elements[i]] = tags[i];
        }
    }

    // False when the text and the parsed document do not tell the same
    // elements: the file is then left alone.
    bool matchesDocument() const { return matched; }

    void setAttribute(TiXmlElement* e, const char* name, const std::string& value)
    {
        // The document changes together with the text, since writeValues later compares the two.
        // The element must be one the constructor paired: looking up another would make an empty
        // entry with positions of 0.
        e->SetAttribute(name, value);
        const TagText& tag = places[e];
        for (const TagText::Value& v : tag.values)
            if (v.name == name) {
                const char quote = v.quote ? v.quote : '"';
                // A value written without quotes gets them now, because the new one may hold
                // characters that need them. Otherwise the quotes in the file stay and only the
                // bytes between them are replaced.
                const std::string quotes = v.quote ? std::string() : std::string(1, quote);
                edits.push_back({v.begin, v.end, quotes + escaped(value, quote) + quotes});
                return;
            }
        // The attribute is not there yet, so an empty range is replaced: the text is inserted at
        // the end of the start tag.
        edits.push_back({tag.nameEnd, tag.nameEnd, " " + std::string(name) + "=\"" + escaped(value, '"') + "\""});
    }

    // Adds `element` (one line of XML) as the last child of `parent`.
    void appendChild(TiXmlElement* parent, const std::string& element)
    {
        const TagText& tag = places[parent];
        const std::string indent = indentOf(tag.begin);
        // One level as the file indents: the parent's first child below it,
        // or the parent below its own parent.
        std::string unit = "    ";
        // The deeper indent has to begin with the outer one. With 4 spaces outside and 8 inside,
        // the unit is 4 spaces; a tab against spaces does not match and leaves the unit as it was.
        auto levelBetween = [&](const std::string& outer, const std::string& inner) {
            if (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0)
                unit = inner.substr(outer.size());
        };
        // Read before the new child goes in. A child appended by an earlier call has no place in
        // the text, which count() tells, and the step is then taken from the parent's own parent.
        TiXmlElement* firstChild = parent->FirstChildElement();
        if (firstChild && places.count(firstChild))
            levelBetween(indent, indentOf(places[firstChild].begin));
        else if (TiXmlElement* above = parent->Parent() ? parent->Parent()->ToElement() : nullptr)
            levelBetween(indentOf(places[above].begin), indent);
        // The document gets the child too: the edited text is checked
        // against it.
        TiXmlDocument piece;
        parseXmlText(piece, element);
        if (piece.RootElement())
            parent->InsertEndChild(*piece.RootElement());
        if (tag.selfClosing) {
            // <input/> opens once: its children and end tag go on lines of
            // their own, each later child before the end tag.
            const std::string child = lineEnd() + indent + unit + element;
            const auto open = opened.find(parent);
            if (open != opened.end()) {
                // Inserting before the tail keeps the end tag last. The edit is found by its
                // index, as the vector may have moved since it was made.
                std::string& replacement = edits[open->second.edit].replacement;
                replacement.insert(replacement.size() - open->second.tail, child);
                return;
            }
            // Searching back from the '>' finds the slash that closes the tag and not one inside
            // an attribute value. From there "/>" is replaced by ">", the child and an end tag.
            const std::size_t slash = text.rfind('/', tag.end - 1);
            const std::string tail = lineEnd() + indent + "</" + tag.name + ">";
            opened[parent] = Opened{edits.size(), tail.size()};
            edits.push_back({slash, tag.end, ">" + child + tail});
            return;
        }
        // No end tag means no place for the child. The document already holds it, so the
        // comparison in writeValues finds a difference and the file is not written.
        if (tag.closeBegin == std::string::npos)
            return;
        // On the first line nothing is found, and npos + 1 wraps to 0, the start of the text.
        const std::size_t lineStart = text.find_last_of('\n', tag.closeBegin - 1) + 1;
        // With the end tag alone on its line, the child gets a whole line before it. Otherwise, as
        // in <input></input>, the child goes directly before the end tag on the same line.
        if (text.find_first_not_of(" \t", lineStart) == tag.closeBegin)
            edits.push_back({lineStart, lineStart, indent + unit + element + lineEnd()});
        else
            edits.push_back({tag.closeBegin, tag.closeBegin, element});
    }

    bool changed() const { return !edits.empty(); }

    std::string result() const
    {
        std::vector<Edit> sorted = edits;
        // Several children may be inserted at the same position; a stable sort keeps them in the
        // order they were added.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
        std::string out;
        std::size_t at = 0;
        for (const Edit& edit : sorted) {
            // Copies the untouched bytes since the last edit. This relies on edits that do not
            // overlap, so that each begins at or after the end of the one before.
            out.append(text, at, edit.begin - at);
            out += edit.replacement;
            at = edit.end;
        }
        out.append(text, at, std::string::npos);
        return out;
    }

private:
    struct Edit {
        std::size_t begin, end;
        std::string replacement;
    };

    static void collect(TiXmlElement* e, std::vector<TiXmlElement*>& out)
    {
        for (; e; e = e->NextSiblingElement()) {
            out.push_back(e);
            collect(e->FirstChildElement(), out);
        }
    }

    // One CRLF anywhere makes the added lines end in CRLF too.
    std::string lineEnd() const { return text.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

    // The spaces and tabs before position on its line, if nothing else is.
    std::string indentOf(std::size_t position) const
    {
        const std::size_t lineStart = position == 0 ? 0 : text.find_last_of('\n', position - 1) + 1;
        const std::string before = text.substr(lineStart, position - lineStart);
        return before.find_first_not_of(" \t") == std::string::npos ? before : std::string();
    }

    // A self-closing element given children: its edit, and the length of
    // the end tag that closes its replacement.
    struct Opened {
        std::size_t edit, tail;
    };

    // Held by reference, with elements as the keys below, so both the file's text and the document
    // have to outlive this object.
    const std::string& text;
    std::map<TiXmlElement*, TagText> places;
    std::map<TiXmlElement*, Opened> opened;
    std::vector<Edit> edits;
    bool matched = false;
};

// Compares numbers and not text, so a value written as 0.50 stays when the parameter is 0.5. The
// sign is compared too, because -0 equals 0 but is another value. An attribute that cannot be read
// counts as different.
bool floatReads(const TiXmlElement* e, const char* name, float value)
{
    float read = 0.0f;
    return Platform::queryFloatAttribute(e, name, &read) == TIXML_SUCCESS && read == value &&
           std::signbit(read) == std::signbit(value);
}

// Reads a double so that a fraction is not cut off: 8.5 differs from 8 and is rewritten. A double
// holds each int exactly.
bool intReads(const TiXmlElement* e, const char* name, int value)
{
    double read = 0.0;
    return Platform::queryDoubleAttribute(e, name, &read) == TIXML_SUCCESS && read == static_cast<double>(value);
}

void setInt(TextEdits& edits, TiXmlElement* e, const char* name, int value)
{
    if (!intReads(e, name, value))
        edits.setAttribute(e, name, std::to_string(value));
}

bool isTextureElement(const TiXmlElement* e)
{
    const std::string tag = e->ValueStr();
    return tag == "texture2d" || tag == "texturearray" || tag == "texturecube";
}

// Rewrites the values of one input section and marks each texture binding it meets in
// bindingsSeen, which writeProgram uses to find the bindings that still need an element.
// Parameters without an entry in the values keep their text.
void writeInput(TextEdits& edits, TiXmlElement* input, const ProgramValues& values,
                std::map<std::string, bool>& bindingsSeen)
{
    for (TiXmlElement* e = input->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string tag = e->ValueStr();
        const std::string name = attribute(e, "name");
        if (tag == "float") {
            const auto v = values.floats.find(name);
            if (v != values.floats.end() && !floatReads(e, "value", v->second))
                edits.setAttribute(e, "value", floatText(v->second));
        } else if (tag == "bool") {
            const auto v = values.bools.find(name);
            // Any non-zero number is true: only a wrong truth is rewritten.
            double read = 0.0;
            // The number is cut to a whole one before the test, so 0.5 counts as false while 2 and
            // -1 count as true.
            const bool stored =
                Platform::queryDoubleAttribute(e, "value", &read) == TIXML_SUCCESS && static_cast<int>(read) != 0;
            if (v != values.bools.end() && stored != v->second)
                edits.setAttribute(e, "value", v->second ? "1" : "0");
        } else if (tag == "int") {
            const auto v = values.ints.find(name);
            if (v != values.ints.end())
                setInt(edits, e, "value", v->second);
        } else if (tag == "samplepattern") {
            const std::string binding =
                attribute(e, "bindingname").empty() ? "SamplesTexture" : attribute(e, "bindingname");
            bindingsSeen[binding] = true; // bound to its own pattern texture
            const auto v = values.patterns.find(name);
            // The binding is marked even when the pattern has no new values, else writeProgram
            // could add a texture element for it.
            if (v == values.patterns.end())
                continue;
            setInt(edits, e, "patternsize", v->second.patternSize);
            const char* counts[4] = {"x", "y", "z", "w"};
            for (int i = 0; i < 4; ++i)
                setInt(edits, e, counts[i], v->second.counts[i]);
        } else if (isTextureElement(e)) {
            const std::string binding = attribute(e, "bindingname").empty() ? name : attribute(e, "bindingname");
            bindingsSeen[binding] = true;
            const auto v = values.inputs.find(binding);
            // For <texture2d name="Color"/> with Color now bound to Blur, the element becomes
            // name="Blur" bindingname="Color". Changing the name alone would rename the binding
            // too.
            if (v == values.inputs.end() || v->second == name)
                continue;
            // The binding was named by the texture: keep it under its name.
            if (attribute(e, "bindingname").empty())
                edits.setAttribute(e, "bindingname", binding);
            edits.setAttribute(e, "name", v->second);
        }
    }
}

// Goes through all input sections before adding anything, because a binding missing in the first
// may be declared in a later one.
void writeProgram(TextEdits& edits, TiXmlElement* program, const ProgramValues& values)
{
    std::map<std::string, bool> bindingsSeen;
    TiXmlElement* firstInput = nullptr;
    for (TiXmlElement* input = program->FirstChildElement("input"); input; input = input->NextSiblingElement("input")) {
        if (!firstInput)
            firstInput = input;
        writeInput(edits, input, values, bindingsSeen);
    }
    // Bindings made in the graph that no element declares yet.
    std::vector<std::string> added;
    for (const auto& binding : values.inputs) {
        // An empty texture name means nothing is bound, so no element is made for it.
        if (binding.first.empty() || bindingsSeen.count(binding.first) || binding.second.empty())
            continue;
        added.push_back("<texture2d name=\"" + escaped(binding.second, '"') + "\" bindingname=\"" +
                        escaped(binding.first, '"') + "\"/>");
    }
    if (added.empty())
        return;
    if (firstInput) {
        for (const std::string& element : added)
            edits.appendChild(firstInput, element);
        return;
    }
    // A program without an input section gets one. It is built as a single element holding all new
    // bindings, since appendChild takes one complete element at a time.
    std::string input = "<input>";
    for (const std::string& element : added)
        input += element;
    edits.appendChild(program, input + "</input>");
}

TiXmlElement* rootOf(TiXmlDocument& document) { return TiXmlHandle(&document).FirstChild("Kavren").ToElement(); }

// Follows the same path as the loader, root to gpuprograms to gpuprogram, so that programs are
// sought where loading finds them.
template <class Visit>
void forEachProgram(TiXmlElement* root, Visit&& visit)
{
    for (TiXmlElement* group = root->FirstChildElement("gpuprograms"); group;
         group = group->NextSiblingElement("gpuprograms"))
        for (TiXmlElement* p = group->FirstChildElement("gpuprogram"); p; p = p->NextSiblingElement("gpuprogram"))
            visit(p);
}

} // namespace

// Gives the shortest decimal text that reads back as the same float. For 0.25 one digit gives 0.2,
// which is another number, and two digits give 0.25. Nine digits are enough for any finite float,
// and the classic locale keeps the decimal separator a point.
std::string floatText(float value)
{
    for (int precision = 1; precision <= 9; ++precision) {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        text.precision(precision);
        text << value;
        float read = 0.0f;
        if (Platform::parseFloat(text.str().c_str(), read) > 0 && read == value)
            return text.str();
    }
    // Reached when no precision reads back as equal, as for NaN, which equals nothing, itself
    // included.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(9);
    text << value;
    return text.str();
}

std::vector<std::string> filesDeclaring(const std::string& folder, const ValuesByProgram& values)
{
    std::vector<std::string> files;
    std::error_code error;
    // A folder that cannot be opened gives an empty range and so an empty list. Subfolders are not
    // entered, but a link to a regular file counts as one, which saveFolderAs has to allow for.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file(error) || path.size() < 3)
            continue;
        std::string kind = path.substr(path.size() - 3);
        // Compared in lower case, so files ending in .XML are found as well.
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
        if (kind != "xml")
            continue;
        TiXmlDocument document;
        // A file that does not load is passed over without a message; it does not hinder the
        // others.
        if (!loadXmlDocument(document, path))
            continue;
        TiXmlElement* root = rootOf(document);
        if (!root)
            continue;
        bool declares = false;
        forEachProgram(root, [&](TiXmlElement* p) { declares = declares || values.count(attribute(p, "name")); });
        if (declares)
            files.push_back(path);
    }
    // A folder's entries come in no fixed order; sorting makes the order of writing and of
    // messages repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

bool readBytes(const std::string& path, std::string& bytes)
{
    // Binary, because the edits work with byte positions and line ends have to survive unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    // The input stream is asked and not the output one, which reports failure when it received no
    // characters: an empty file is read successfully.
    return !in.bad() && in.is_open();
}

// Collected in a map, so two elements compare equal whatever order their attributes are written
// in.
std::map<std::string, std::string> attributesOf(const TiXmlElement* e)
{
    std::map<std::string, std::string> all;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
        all[a->Name()] = a->ValueStr();
    return all;
}

// The same elements with the same attributes, in the same order (nesting is
// bounded by the loader's guard).
bool sameElements(const TiXmlElement* a, const TiXmlElement* b)
{
    // Compares tag names, attributes and children level by level; comments and text between
    // elements play no part. At the end both lists have to be used up, so one extra element on
    // either side counts as a difference.
    for (; a && b; a = a->NextSiblingElement(), b = b->NextSiblingElement())
        if (a->ValueStr() != b->ValueStr() || attributesOf(a) != attributesOf(b) ||
            !sameElements(a->FirstChildElement(), b->FirstChildElement()))
            return false;
    return !a && !b;
}

} // namespace

// Names come in document order with repeats kept, and a program without a name gives an empty
// string. A path that is no regular file, or does not load, gives an empty list.
std::vector<std::string> programsDeclaredIn(const std::string& path)
{
    std::vector<std::string> names;
    TiXmlDocument document;
    if (!Platform::isRegularFile(path) || !loadXmlDocument(document, path))
        return names;
    if (TiXmlElement* root = rootOf(document))
        forEachProgram(root, [&](TiXmlElement* p) { names.push_back(attribute(p, "name")); });
    return names;
}

bool writeValues(const std::string& source, const std::string& target, const ValuesByProgram& values)
{
    TiXmlDocument document;
    if (!loadXmlDocument(document, source)) {
        reportXmlLoadError(document);
        return false;
    }
    std::string text;
    if (!readBytes(source, text)) {
        std::cerr << "Could not read " << source << std::endl;
        return false;
    }
    // The file was read twice, once by the parser and once as bytes. If it changed in between, the
    // elements no longer pair up and the positions would be wrong, so nothing is written.
    TextEdits edits(text, document);
    if (!edits.matchesDocument()) {
        std::cerr
            << "Could not write " << target
            << ": its text does not read as the elements parsed (changed while it was read?); the file is as it was"
            << std::endl;
        return false;
    }
    if (TiXmlElement* root = rootOf(document))
        forEachProgram(root, [&](TiXmlElement* p) {
            const auto v = values.find(attribute(p, "name"));
            if (v != values.end())
                writeProgram(edits, p, v->second);
        });
    // Nothing changed: the file is not touched at all.
    if (!edits.changed() && source == target)
        return true;
    // The edited text must read back as the edited document, element for
    // element and value for value, or the file is left alone: text the
    // parser reads another way than the edits found it (broken UTF-8 around
    // a quote, say) never turns into a file that says something else.
    const std::string result = edits.result();
    TiXmlDocument check;
    if (!parseXmlText(check, result) || !sameElements(check.FirstChildElement(), document.FirstChildElement())) {
        std::cerr << "Could not write " << target
                  << ": its text cannot be changed in place without changing what it says; the file is as it was"
                  << std::endl;
        return false;
    }
    std::string error;
    if (!Platform::saveFileAtomically(target, result, &error)) {
        std::cerr << "Could not write " << target << " (" << error << "); the file is as it was" << std::endl;
        return false;
    }
    return true;
}

bool saveValues(const std::string& folder, const ValuesByProgram& values, std::vector<std::string>* written)
{
    bool ok = true;
    for (const std::string& file : filesDeclaring(folder, values)) {
        // A failure does not stop the loop; the other files are still written and the result
        // becomes false. A file that needed no change counts as written.
        const bool wrote = writeValues(file, file, values);
        ok = ok && wrote;
        if (wrote && written)
            written->push_back(file);
    }
    return ok;
}

namespace {

// Copies `from` into `to` (a new folder) entry by entry: links as links,
// never followed; folders and regular files as they are; anything else (a
// pipe, a socket, a device) is skipped and named.
bool copyTree(const fs::path& from, const fs::path& to, std::vector<std::string>& skipped)
{
    std::error_code error;
    // A folder that is already there is no error, which saveFolderAs needs, as its staging folder
    // exists before the copy starts.
    fs::create_directory(to, error);
    if (error) {
        std::cerr << "Could not make " << to.string() << ": " << error.message() << std::endl;
        return false;
    }
    fs::directory_iterator it(from, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path source = it->path();
        const fs::path copy = to / source.filename();
        // Asks about the entry itself and not what a link points to, so a link to a folder is not
        // entered and a link back to a parent cannot make the copy run in circles.
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_symlink(status)) {
            fs::copy_symlink(source, copy, error);
        } else if (fs::is_directory(status)) {
            // The inner call has already told its error, so this one returns without a second
            // message.
            if (!copyTree(source, copy, skipped))
                return false;
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(source, copy, error);
        } else {
            skipped.push_back(source.string());
        }
        if (error)
            break;
    }
    if (error) {
        std::cerr << "Could not copy " << from.string() << " to " << to.string() << ": " << error.message()
                  << std::endl;
        return false;
    }
    return true;
}

} // namespace

bool saveFolderAs(const std::string& folder, const std::string& target, const ValuesByProgram& values)
{
    std::error_code error;
    const fs::path source = fs::canonical(folder, error);
    if (error) {
        std::cerr << "Could not read " << folder << ": " << error.message() << std::endl;
        return false;
    }
    // The target need not exist yet: the weak form resolves the part of the path that does and
    // keeps the rest.
    const fs::path destination = fs::weakly_canonical(fs::absolute(target, error), error);
    if (error || destination.empty()) {
        std::cerr << "Not a folder to save into: " << target << std::endl;
        return false;
    }
    // Compared as canonical paths, so no link or "../" can hide that the
    // target lies in the folder being copied (the copy would copy itself).
    const auto inside = std::mismatch(source.begin(), source.end(), destination.begin(), destination.end());
    // Paths are compared part by part. For /data/a, both /data/a and /data/a/b use up the whole
    // source and are refused, while /data/ab differs at its last part and is allowed.
    if (inside.first == source.end()) {
        std::cerr << "Cannot save the data folder into itself: " << target << std::endl;
        return false;
    }
    const bool exists = fs::exists(fs::symlink_status(destination, error));
    // An existing target is accepted only as an empty folder, so no contents are ever merged or
    // replaced.
    if (exists && (!fs::is_directory(destination, error) || !fs::is_empty(destination, error))) {
        std::cerr << "Not an empty folder: " << target << std::endl;
        return false;
    }
    // The copy is made whole in a hidden folder beside the target and put in
    // its place at the end: a failure leaves no half copy behind.
    const fs::path parent = destination.parent_path();
    std::string pattern = (parent / ("." + destination.filename().string() + ".XXXXXX")).string();
    // mkdtemp writes the folder's real name over the six X's, so it needs a writable buffer ending
    // in a null byte. The parent has to exist, or the call fails. Staging beside the target also
    // matters for the rename, which cannot cross file systems.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        std::cerr << "Could not save into " << target << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    const fs::path staging(buffer.data());
    std::vector<std::string> skipped;
    bool ok = copyTree(source, staging, skipped);
    // mkdtemp makes a folder that only its owner can enter, so the source folder's permissions are
    // put on it.
    fs::permissions(staging, fs::status(source, error).permissions(), error);
    // The list comes from the source, so linked description files can still be read by their own
    // path. After a failed copy it is empty and nothing is written.
    for (const std::string& file : ok ? filesDeclaring(source.string(), values) : std::vector<std::string>()) {
        const fs::path copy = staging / fs::path(file).filename();
        // A declaring file that was a link becomes a file of its own: the
        // values never go through it into the file it names.
        if (fs::is_symlink(fs::symlink_status(copy, error)))
            fs::remove(copy, error);
        // The call stands before ok, so the remaining files are still tried, and their errors
        // told, after one has failed.
        ok = writeValues(file, copy.string(), values) && ok;
    }
    // Removes the target only while it is still empty: a folder that has gained contents since the
    // check gives an error, and the rename is not tried.
    if (ok && exists)
        fs::remove(destination, error);
    // The comma runs the rename and then tests the error it leaves; an error already present skips
    // it.
    if (ok && (error || (fs::rename(staging, destination, error), error))) {
        std::cerr << "Could not save into " << target << ": " << error.message() << std::endl;
        ok = false;
    }
    if (!ok) {
        fs::remove_all(staging, error);
        return false;
    }
    // Told only after success, as a note about what the new folder lacks; skipped entries do not
    // make the save fail.
    for (const std::string& file : skipped)
        std::cerr << "Not copied (not a file, folder or link): " << file << std::endl;
    return true;
}

} // namespace Kavren
