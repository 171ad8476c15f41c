#include "platform/open_file.h"

namespace qx::platform {

std::FILE *open_file(const char *path, const char *mode)
{
    return std::fopen(path, mode);
}

std::ifstream open_input(const std::string &path, std::ios::openmode mode)
{
    return std::ifstream(path, mode);
}

} // namespace qx::platform
