#pragma once

#include "math/Math.h"

#include <map>
#include <string>

namespace Kavren {

namespace MassSpring {
class Skeleton;
}

// One bone as a skeleton file describes it.
struct BoneDescription {
    int id = -1;
    std::string name;
    std::string parentName; // empty for a root
    Vec3f position;         // rest offset from the parent bone
};

class SkeletonFile {
public:
    // Remembers path and checks that it parses; reads no content.
    bool load(const std::string& path);
    // Parses the file again and fills bones.
    bool readBones();
    // Builds the file's mass-spring body into skeleton, using bones.
    bool buildMassSpring(MassSpring::Skeleton& skeleton);

    std::string fileName;
    std::map<std::string, BoneDescription> bones;
};

} // namespace Kavren
