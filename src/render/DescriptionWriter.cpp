/*
 * Saves tuned program values by patching the XML description files that already hold them.
 * saveValues and saveFolderAs ask filesDeclaring which files matter, then run writeValues on each:
 * it parses the file, hands every program that has values to writeProgram and saves the document.
 * The default binding names used here mirror those of the loader in DescriptionFile.cpp, so the
 * two must change together.
 */
#include "render/DescriptionWriter.h"

#include "platform/Numbers.h"
#include "platform/XmlGuard.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <locale>
#include <sstream>
#include <system_error>

namespace Kavren {

namespace fs = std::filesystem;

namespace {

std::string attribute(const TiXmlElement* e, const char* name)
{
    const char* text = e->Attribute(name);
    return text ? text : std::string();
}

// The sign test is for zero: -0 == 0 holds, so without it a stored "0" would be kept for a value
// of -0. A missing or unreadable attribute counts as different.
bool floatReads(const TiXmlElement* e, const char* name, float value)
{
    float read = 0.0f;
    return Platform::queryFloatAttribute(e, name, &read) == TIXML_SUCCESS && read == value &&
           std::signbit(read) == std::signbit(value);
}

// Compares as double, which holds each int exactly, so a stored 2.5 differs from 2 and is
// rewritten instead of passing after truncation.
bool intReads(const TiXmlElement* e, const char* name, int value)
{
    double read = 0.0;
    return Platform::queryDoubleAttribute(e, name, &read) == TIXML_SUCCESS && read == static_cast<double>(value);
}

void setInt(TiXmlElement* e, const char* name, int value)
{
    if (!intReads(e, name, value))
        e->SetAttribute(name, std::to_string(value));
}

bool isTextureElement(const TiXmlElement* e)
{
    const std::string tag = e->ValueStr();
    return tag == "texture2d" || tag == "texturearray" || tag == "texturecube";
}

// Records in bindingsSeen each binding that a pattern or texture element takes, whether or not it
// has a new value; writeProgram uses that to tell which bindings still need an element.
void writeInput(TiXmlElement* input, const ProgramValues& values, std::map<std::string, bool>& bindingsSeen)
{
    for (TiXmlElement* e = input->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string tag = e->ValueStr();
        const std::string name = attribute(e, "name");
        if (tag == "float") {
            const auto v = values.floats.find(name);
            if (v != values.floats.end() && !floatReads(e, "value", v->second))
                e->SetAttribute("value", floatText(v->second));
        } else if (tag == "bool") {
            const auto v = values.bools.find(name);
            // Any non-zero number is true: only a wrong truth is rewritten.
            double read = 0.0;
            // A missing value counts as false, as it does when loaded, so the attribute is added
            // only for a true value.
            const bool stored = Platform::queryDoubleAttribute(e, "value", &read) == TIXML_SUCCESS &&
                                static_cast<int>(read) != 0;
            if (v != values.bools.end() && stored != v->second)
                e->SetAttribute("value", v->second ? "1" : "0");
        } else if (tag == "int") {
            const auto v = values.ints.find(name);
            if (v != values.ints.end())
                setInt(e, "value", v->second);
        } else if (tag == "samplepattern") {
            const std::string binding = attribute(e, "bindingname").empty() ? "SamplesTexture" : attribute(e, "bindingname");
            bindingsSeen[binding] = true; // bound to its own pattern texture
            const auto v = values.patterns.find(name);
            if (v == values.patterns.end())
                continue;
            setInt(e, "patternsize", v->second.patternSize);
            const char* counts[4] = {"x", "y", "z", "w"};
            for (int i = 0; i < 4; ++i)
                setInt(e, counts[i], v->second.counts[i]);
        } else if (isTextureElement(e)) {
            // The lookup goes by binding, since the texture name is what may have changed. With
            // name="A" alone and inputs A -> B, the element ends as name="B" bindingname="A";
            // without the added attribute the loader would bind B under the name B.
            const std::string binding = attribute(e, "bindingname").empty() ? name : attribute(e, "bindingname");
            bindingsSeen[binding] = true;
            const auto v = values.inputs.find(binding);
            if (v == values.inputs.end() || v->second == name)
                continue;
            // The binding was named by the texture: keep it under its name.
            if (attribute(e, "bindingname").empty())
                e->SetAttribute("bindingname", binding);
            e->SetAttribute("name", v->second);
        }
    }
}

// All input sections are patched before anything is added, because only then is bindingsSeen
// complete; a binding declared in the second section would otherwise be added again to the first.
void writeProgram(TiXmlElement* program, const ProgramValues& values)
{
    std::map<std::string, bool> bindingsSeen;
    TiXmlElement* firstInput = nullptr;
    for (TiXmlElement* input = program->FirstChildElement("input"); input; input = input->NextSiblingElement("input")) {
        if (!firstInput)
            firstInput = input;
        writeInput(input, values, bindingsSeen);
    }
    // Bindings made in the graph that no element declares yet.
    for (const auto& binding : values.inputs) {
        if (binding.first.empty() || bindingsSeen.count(binding.first) || binding.second.empty())
            continue;
        if (!firstInput) {
            TiXmlElement input("input");
            // InsertEndChild stores a copy and returns it, so new bindings must go into the
            // returned element, not the local one.
            firstInput = program->InsertEndChild(input)->ToElement();
        }
        TiXmlElement texture("texture2d");
        texture.SetAttribute("name", binding.second);
        texture.SetAttribute("bindingname", binding.first);
        firstInput->InsertEndChild(texture);
    }
}

TiXmlElement* rootOf(TiXmlDocument& document) { return TiXmlHandle(&document).FirstChild("Kavren").ToElement(); }

template <class Visit>
void forEachProgram(TiXmlElement* root, Visit&& visit)
{
    for (TiXmlElement* group = root->FirstChildElement("gpuprograms"); group; group = group->NextSiblingElement("gpuprograms"))
        for (TiXmlElement* p = group->FirstChildElement("gpuprogram"); p; p = p->NextSiblingElement("gpuprogram"))
            visit(p);
}

} // namespace

// Tries one to nine significant digits and takes the first text that parses back to the value:
// 0.25 fails at one digit and succeeds at two. The classic locale keeps decimal commas and digit
// grouping out.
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
    // NaN ends up here, as it equals nothing, itself included.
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
    // For a folder that cannot be opened the iterator starts at its end, so the result is an empty
    // list.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file(error) || path.size() < 3)
            continue;
        std::string kind = path.substr(path.size() - 3);
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
        if (kind != "xml")
            continue;
        TiXmlDocument document;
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
    std::sort(files.begin(), files.end());
    return files;
}

// The document is saved even if no value differed or it has no Kavren root. A program declared
// twice gets the values in both places.
bool writeValues(const std::string& source, const std::string& target, const ValuesByProgram& values)
{
    TiXmlDocument document;
    if (!loadXmlDocument(document, source)) {
        reportXmlLoadError(document);
        return false;
    }
    if (TiXmlElement* root = rootOf(document))
        forEachProgram(root, [&](TiXmlElement* p) {
            const auto v = values.find(attribute(p, "name"));
            if (v != values.end())
                writeProgram(p, v->second);
        });
    if (!document.SaveFile(target)) {
        std::cerr << "Could not write " << target << std::endl;
        return false;
    }
    return true;
}

bool saveValues(const std::string& folder, const ValuesByProgram& values, std::vector<std::string>* written)
{
    bool ok = true;
    // The list is complete before the first file is written. A failed file does not stop the
    // others; it only turns the result false.
    for (const std::string& file : filesDeclaring(folder, values)) {
        const bool wrote = writeValues(file, file, values);
        ok = ok && wrote;
        if (wrote && written)
            written->push_back(file);
    }
    return ok;
}

bool saveFolderAs(const std::string& folder, const std::string& target, const ValuesByProgram& values)
{
    std::error_code error;
    if (fs::exists(target, error) && !fs::is_empty(target, error)) {
        std::cerr << "Not an empty folder: " << target << std::endl;
        return false;
    }
    fs::create_directories(target, error);
    fs::copy(folder, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        std::cerr << "Could not copy " << folder << " to " << target << ": " << error.message() << std::endl;
        return false;
    }
    bool ok = true;
    // The names come from the source folder and are mapped by file name alone, which works because
    // filesDeclaring does not descend into subfolders.
    for (const std::string& file : filesDeclaring(folder, values)) {
        const std::string copy = (fs::path(target) / fs::path(file).filename()).string();
        // The call stands before && so that it still runs after an earlier failure.
        ok = writeValues(copy, copy, values) && ok;
    }
    return ok;
}

} // namespace Kavren
