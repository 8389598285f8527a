#include "animation/SkeletonFile.h"

#include "animation/Skeleton.h"
#include "platform/XmlGuard.h"
#include "platform/Numbers.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

namespace Kavren {

namespace {

std::string text(const TiXmlElement* element, const char* attribute)
{
    const char* value = element->Attribute(attribute);
    return value ? value : "";
}

// A coordinate that is NaN or infinite would spread through every spring of
// the body on the first step; it reads as 0, like a missing one, and says so.
float number(const TiXmlElement* element, const char* attribute)
{
    float value = 0.0f;
    Platform::queryFloatAttribute(element, attribute, &value);
    if (std::isfinite(value))
        return value;
    std::printf("line %d: %s %s=\"%s\" is not a finite number; read as 0\n", element->Row(), element->Value(),
                attribute, element->Attribute(attribute));
    std::fflush(stdout);
    return 0.0f;
}

Vec3f offsetOf(const TiXmlElement* element)
{
    // One after the other, so their reports come in x, y, z order.
    const float x = number(element, "x");
    const float y = number(element, "y");
    const float z = number(element, "z");
    return Vec3f(x, y, z);
}

// Children of parent named name, in document order.
template <class Visit>
void forEachChild(const TiXmlNode* parent, const char* name, Visit visit)
{
    for (const TiXmlElement* e = parent->FirstChildElement(name); e; e = e->NextSiblingElement(name))
        visit(e);
}

bool parse(TiXmlDocument& document, const std::string& path)
{
    if (loadXmlDocument(document, path))
        return true;
    reportXmlLoadError(document);
    return false;
}

struct MuscleEntry {
    std::string baseName;
    std::string boneName;
    Vec3f offset;
};

void reportCycle(const std::vector<std::string>& bones)
{
    std::string chain;
    for (const std::string& bone : bones)
        chain += (chain.empty() ? "" : " -> ") + bone;
    std::printf("cycle in bone hierarchy: %s; %s is treated as a root\n", chain.c_str(), bones.front().c_str());
    std::fflush(stdout);
}

} // namespace

bool SkeletonFile::load(const std::string& path)
{
    fileName = path;
    TiXmlDocument document;
    return parse(document, fileName);
}

bool SkeletonFile::readBones()
{
    TiXmlDocument document;
    if (!parse(document, fileName))
        return false;
    // The descriptions are those of the file as it reads now.
    bones.clear();
    forEachChild(&document, "skeleton", [&](const TiXmlElement* skeleton) {
        forEachChild(skeleton, "bones", [&](const TiXmlElement* list) {
            forEachChild(list, "bone", [&](const TiXmlElement* element) {
                BoneDescription description;
                description.name = text(element, "name");
                int id = -1;
                if (element->QueryIntAttribute("id", &id) == TIXML_SUCCESS)
                    description.id = id;
                forEachChild(element, "position",
                             [&](const TiXmlElement* position) { description.position = offsetOf(position); });
                bones[description.name] = description;
            });
        });
        forEachChild(skeleton, "bonehierarchy", [&](const TiXmlElement* hierarchy) {
            forEachChild(hierarchy, "boneparent", [&](const TiXmlElement* link) {
                BoneDescription& description = bones[text(link, "bone")];
                description.name = text(link, "bone");
                description.parentName = text(link, "parent");
            });
        });
    });
    return true;
}

bool SkeletonFile::buildMassSpring(MassSpring::Skeleton& skeleton)
{
    TiXmlDocument document;
    if (!parse(document, fileName))
        return false;

    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> scaffolds;
    std::vector<MuscleEntry> muscles;
    std::vector<MuscleEntry> prismaticMuscles;
    auto muscleOf = [](const TiXmlElement* e) {
        return MuscleEntry{text(e, "basebone"), text(e, "bone"), offsetOf(e)};
    };
    forEachChild(&document, "skeleton", [&](const TiXmlElement* element) {
        forEachChild(element, "massspringskeleton", [&](const TiXmlElement* body) {
            forEachChild(body, "bones", [&](const TiXmlElement* list) {
                forEachChild(list, "bone", [&](const TiXmlElement* e) { names.push_back(text(e, "name")); });
            });
            forEachChild(body, "scaffoldbones", [&](const TiXmlElement* list) {
                forEachChild(list, "scaffoldbone", [&](const TiXmlElement* e) {
                    scaffolds.emplace_back(text(e, "first"), text(e, "second"));
                });
            });
            forEachChild(body, "muscles", [&](const TiXmlElement* list) {
                forEachChild(list, "prismaticalmuscle",
                             [&](const TiXmlElement* e) { prismaticMuscles.push_back(muscleOf(e)); });
                forEachChild(list, "muscle", [&](const TiXmlElement* e) { muscles.push_back(muscleOf(e)); });
            });
        });
    });

    const int count = static_cast<int>(names.size());
    std::map<std::string, int> listPosition;
    for (int i = count - 1; i >= 0; --i)
        listPosition[names[i]] = i;

    // Each listed bone hangs from its nearest listed ancestor; the offsets of
    // the bones skipped on the way add up. An empty parent name is a root,
    // never the bone that happens to carry the empty name, and a walk that
    // meets a bone again has found a cycle: the bone becomes a root at the
    // offsets gathered so far.
    std::vector<int> listParent(count, -1);
    std::vector<Vec3f> position(count);
    for (int i = 0; i < count; ++i) {
        std::string parentName;
        if (auto own = bones.find(names[i]); own != bones.end()) {
            position[i] = own->second.position;
            parentName = own->second.parentName;
        }
        std::vector<std::string> walked{names[i]};
        std::set<std::string> seen{names[i]};
        while (!parentName.empty()) {
            if (seen.count(parentName)) {
                walked.push_back(parentName);
                reportCycle(walked);
                break;
            }
            if (auto listed = listPosition.find(parentName); listed != listPosition.end()) {
                listParent[i] = listed->second;
                break;
            }
            const auto skipped = bones.find(parentName);
            if (skipped == bones.end())
                break;
            position[i] += skipped->second.position;
            walked.push_back(parentName);
            seen.insert(parentName);
            parentName = skipped->second.parentName;
        }
    }

    // Bones are added parents first, since a bone's particles hang from its
    // parent's. When every listed ancestor precedes its descendants, as
    // files normally list them, bone indices are list positions; an ancestor
    // listed later is added just before its first descendant. Listed bones
    // that are each other's ancestors form a cycle, which is cut at the bone
    // whose parent was reached twice.
    std::vector<int> boneIndex(count, -1);
    for (int i = 0; i < count; ++i) {
        if (boneIndex[i] >= 0)
            continue;
        std::vector<int> chain{i};
        std::vector<bool> onChain(count, false);
        onChain[i] = true;
        for (int j = listParent[i]; j >= 0 && boneIndex[j] < 0; j = listParent[j]) {
            if (onChain[j]) {
                const int cut = chain.back();
                std::vector<std::string> cycle{names[cut]};
                for (size_t k = 0; k < chain.size(); ++k)
                    if (chain[k] == j)
                        for (size_t m = k; m < chain.size(); ++m)
                            cycle.push_back(names[chain[m]]);
                reportCycle(cycle);
                listParent[cut] = -1;
                break;
            }
            chain.push_back(j);
            onChain[j] = true;
        }
        for (auto k = chain.rbegin(); k != chain.rend(); ++k) {
            const int parent = listParent[*k] >= 0 ? boneIndex[listParent[*k]] : -1;
            boneIndex[*k] = skeleton.addBone(names[*k], parent);
            if (MassSpring::Bone* bone = skeleton.bone(boneIndex[*k]))
                bone->setPosition(position[*k]);
        }
    }

    for (const auto& pair : scaffolds)
        skeleton.addScaffold(pair.first, pair.second);
    for (const MuscleEntry& m : muscles)
        skeleton.addMuscle(m.baseName, m.boneName, m.offset);
    for (const MuscleEntry& m : prismaticMuscles)
        skeleton.addPrismaticMuscle(m.baseName, m.boneName, m.offset);
    return true;
}

} // namespace Kavren
