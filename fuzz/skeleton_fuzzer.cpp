// Skeleton files: bones, their hierarchy and the mass-spring body built on
// them, stepped a little so the particles the file placed are used.

#include "FuzzSupport.h"

#include "animation/MassSpring.h"
#include "animation/Skeleton.h"
#include "animation/SkeletonFile.h"

using namespace Kavren;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::enterScratchDirectory();
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::writeFile("skeleton.xml", std::string(reinterpret_cast<const char*>(data), size));
    SkeletonFile file;
    if (!file.load("skeleton.xml") || !file.readBones())
        return 0;
    MassSpring::MassSpring body;
    MassSpring::Skeleton skeleton(&body, "fuzz");
    file.buildMassSpring(skeleton);
    body.step(2);
    skeleton.updateOrientations();
    return 0;
}
