// Files opened by name.  A narrow path is in the platform's narrow encoding: on
// Windows the ANSI code page, as the host passes it (and as every other path of the
// platform layer is read), on POSIX the bytes as given.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace qx::platform {

// As std::fopen; null on failure.
std::FILE *open_file(const char *path, const char *mode);
// As the std::ifstream constructor: a stream that failed to open when the file cannot
// be read.
std::ifstream open_input(const std::string &path, std::ios::openmode mode);

} // namespace qx::platform
