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
// Opens a file for reading and appending ("a+b"), creating it when missing, as the
// writers write (see PendingFile): on POSIX a link is followed, and an existing file
// is opened, only on the terms of the link rule, and a FIFO without a reader does not
// hold the open.  Null on failure.
std::FILE *open_for_append(const std::string &path);
// Keeps an open stream's file from the programs the host starts (close-on-exec), as
// every other file the library opens; nothing on Windows, where files are not
// inherited unless asked.
void keep_from_children(std::ifstream &in);
// As the std::ifstream constructor: a stream that failed to open when the file cannot
// be read.  The file is kept from the programs the host starts.
std::ifstream open_input(const std::string &path, std::ios::openmode mode);

} // namespace qx::platform
