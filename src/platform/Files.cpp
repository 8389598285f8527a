#include "platform/Files.h"

#include <sys/stat.h>

namespace Kavren {
namespace Platform {

bool isRegularFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace Platform
} // namespace Kavren
