// Narrow paths meet the system as UTF-16, converted from the ANSI code page like every
// other path of this layer, so a file written under a folder with a non-ASCII name is
// found again by every reader.
#include "platform/open_file.h"

#include <cerrno>
#include <filesystem>

#include "platform/win32/wide.h"

namespace qx::platform {

std::FILE *open_file(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr || *path == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(win32::to_wide(path).c_str(), win32::to_wide(mode).c_str());
}

// No sticky shared folder and no FIFO to plant on Windows: a plain append open.
std::FILE *open_for_append(const std::string &path)
{
    return open_file(path.c_str(), "a+b");
}

void keep_from_children(std::ifstream &)
{
    // Files opened by the C run-time are not inherited by CreateProcess unless asked.
}

std::ifstream open_input(const std::string &path, std::ios::openmode mode)
{
    return std::ifstream(std::filesystem::path(win32::to_wide(path)), mode);
}

} // namespace qx::platform
