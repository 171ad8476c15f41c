#include "platform/open_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/write_rules.h"

namespace qx::platform {

std::FILE *open_file(const char *path, const char *mode)
{
    // Never inherited by a program the host starts ("e": close-on-exec).
    std::string with_e = mode != nullptr ? mode : "";
    if (with_e.find('e') == std::string::npos)
        with_e += 'e';
    return std::fopen(path, with_e.c_str());
}

std::FILE *open_for_append(const std::string &path)
{
    const auto target = posix::resolve_for_writing(path);
    if (!target)
        return nullptr;
    const int fd = open(target->c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !posix::owner_trusted(st.st_uid, posix::directory_of(*target)) ||
        flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        close(fd);
        errno = EACCES;
        return nullptr;
    }
    std::FILE *f = fdopen(fd, "a+b");
    if (f == nullptr)
        close(fd);
    return f;
}

namespace {

// The C++ streams open their files without close-on-exec and do not tell their
// descriptor; the library's own (libstdc++) keeps it in a protected member, reached
// here through a member pointer of a derived class.
struct FileOf : std::filebuf {
    static int descriptor(std::filebuf *buffer)
    {
#if defined(__GLIBCXX__)
        return (buffer->*(&FileOf::_M_file)).fd();
#else
        (void)buffer;
        return -1;
#endif
    }
};

} // namespace

void keep_from_children(std::ifstream &in)
{
    const int fd = FileOf::descriptor(in.rdbuf());
    if (fd >= 0)
        (void)fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

std::ifstream open_input(const std::string &path, std::ios::openmode mode)
{
    std::ifstream in(path, mode);
    if (in)
        keep_from_children(in);
    return in;
}

} // namespace qx::platform
