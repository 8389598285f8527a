// PFM float images: the whole input is the file.

#include "FuzzSupport.h"

#include "gpu/Texture.h"

#include <cstdlib>

using namespace Kavren;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::enterScratchDirectory();
    Fuzz::silence();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::writeFile("input.pfm", std::string(reinterpret_cast<const char*>(data), size));
    FloatImage image;
    if (!readPFM("input.pfm", image))
        return 0;
    // The record is whole, and no header makes it larger than the file.
    const long long texels = static_cast<long long>(image.width) * image.height;
    if (image.width <= 0 || image.height <= 0 || static_cast<long long>(image.texels.size()) != texels ||
        texels > static_cast<long long>(size))
        std::abort();
    return 0;
}
