#pragma once

#include <string>

namespace Kavren {

// A named bone of a skeleton tree; concrete skeletons decide what a bone holds.
class BasicBone {
public:
    BasicBone(const std::string& name, int index, int parentIndex)
        : name(name)
        , index(index)
        , parentIndex(parentIndex)
    {
    }
    virtual ~BasicBone() = default;
    BasicBone(const BasicBone&) = delete;
    BasicBone& operator=(const BasicBone&) = delete;

    // Adds a bone named name under this one and returns it.
    virtual BasicBone* createChild(const std::string& name) = 0;

    std::string name;
    int index = 0;
    int parentIndex = -1;
};

class BasicSkeleton {
public:
    explicit BasicSkeleton(const std::string& name = std::string())
        : name(name)
    {
    }
    virtual ~BasicSkeleton() = default;
    BasicSkeleton(const BasicSkeleton&) = delete;
    BasicSkeleton& operator=(const BasicSkeleton&) = delete;

    // Returns the new bone's index.
    virtual int addBone(const std::string& name, int parentIndex) = 0;

    std::string name;
};

} // namespace Kavren
