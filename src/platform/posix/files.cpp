/*
 * Implements the POSIX side of the environment, path and file operations on top of libc, stat and
 * std::filesystem. Most calls report failure as an empty optional or a status value, while
 * copy_file returns an errno value and zero on success. copy_file writes through PendingFile, so
 * the target is replaced only at commit and an early return leaves it untouched. DirCloser and
 * FdCloser release directory handles and descriptors on every return path.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "platform/posix/write_rules.h"
#include "platform/system.h"

namespace qx::platform {
namespace {

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<std::string> environment(const char *name)
{
    const char *value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> secure_environment(const char *name)
{
    // secure_getenv returns null in a set-id process, so such a process sees the variable as
    // unset.
    const char *value = secure_getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

bool set_environment(const char *name, const std::string &value)
{
    return setenv(name, value.c_str(), 1) == 0;
}

std::optional<std::string> current_directory()
{
    std::vector<char> buf(256);
    // The buffer doubles from 256 bytes while getcwd reports ERANGE, and the search gives up after
    // a try with a buffer larger than 1 MiB; any other error also gives nothing.
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() > (1u << 20))
            return std::nullopt;
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

std::optional<std::string> relative_path(const std::string &from, const std::string &to)
{
    std::filesystem::path target(to);
    // Only an absolute target is related; an empty result, which lexically_relative gives when no
    // relative path exists, also counts as none. Example: from /a/b to /a/c/d gives ../c/d.
    if (!target.is_absolute())
        return std::nullopt;
    std::string rel = target.lexically_relative(std::filesystem::path(from)).generic_string();
    if (rel.empty())
        return std::nullopt;
    return rel;
}

std::string comparable_path(const std::string &path)
{
    return path;
}

bool is_regular_file(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

MakeDir make_directory(const std::string &path)
{
    // Mode 0777 is narrowed by the process umask; an existing entry of any kind, not only a
    // directory, reports exists.
    if (mkdir(path.c_str(), 0777) == 0)
        return MakeDir::created;
    return errno == EEXIST ? MakeDir::exists : MakeDir::failed;
}

std::string replace_target(const std::string &path)
{
    // When resolution gives nothing, the path itself is returned.
    return posix::resolve_for_writing(path).value_or(path);
}

int copy_file(const std::string &from, const std::string &to)
{
    FdCloser in{open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        return errno;
    struct stat st {};
    if (fstat(in.fd, &st) != 0)
        return errno;
    // Only a regular source is copied; anything else reports EISDIR.
    if (!S_ISREG(st.st_mode))
        return EISDIR;
    // PendingFile replaces a link's destination (where the link may be followed), so
    // a linked target stays a link.
    errno = 0;
    // errno is cleared beforehand so a refusal that sets no errno reads as EACCES.
    auto out = PendingFile::create(to);
    if (out == nullptr)
        return errno != 0 ? errno : EACCES;
    std::vector<char> buf(1 << 16);
    for (;;) {
        // Reads are retried on EINTR; each chunk of up to 64 KiB is written in full before the
        // next read.
        ssize_t n = read(in.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        // Returning here destroys the uncommitted PendingFile, which removes the new file, so the
        // target stays as it was.
        if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out->stream()) != static_cast<size_t>(n))
            return errno != 0 ? errno : EIO;
    }
    errno = 0;
    if (!out->commit())
        return errno != 0 ? errno : EIO;
    return 0;
}

std::optional<std::vector<std::string>> list_directory(const std::string &path)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    errno = 0;
    // errno is cleared before the loop because readdir returns null both at the end and on error,
    // and only an error sets errno.
    while (dirent *e = readdir(dir.get())) {
        std::string name(e->d_name);
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    if (errno != 0)
        return std::nullopt;
    // Names are sorted bytewise, then . and .. are put first whether or not the directory reported
    // them.
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), {".", ".."});
    return names;
}

std::optional<FileStatus> file_status(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Size and whole-second modification time come from stat, which follows links.
    return FileStatus{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime),
                      S_ISREG(st.st_mode)};
}

int last_error()
{
    return errno;
}

} // namespace qx::platform
