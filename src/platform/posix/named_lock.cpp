// Named cross-process locks as open-file-description locks: the lock belongs to the
// open file, so the system frees it when the owning process ends, however it ends.
#include "platform/named_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"

namespace qx::platform {

namespace {

bool try_lock(int fd, short type)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

} // namespace

// The package's lock folder: group qx, mode 2770, and the lock file in it made by the
// package, owned by root, mode 0660, so that every member of the group takes the
// same lock and no other user can hold it.
constexpr const char *package_folder = "/var/lib/qx/lock";

std::string NamedLock::path_of(const std::string &name)
{
    const char *dir = secure_getenv("QX_LOCK_DIR");
    std::string d;
    if (dir != nullptr && *dir != '\0') {
        d = dir;
    } else {
        // Without the package's folder (a build tree, an install by hand) the lock
        // lives in /tmp, where the checks of open() still hold.
        struct stat st {};
        d = stat(package_folder, &st) == 0 && S_ISDIR(st.st_mode) ? package_folder : "/tmp";
    }
    return d + "/qx-" + name + ".lock";
}

std::unique_ptr<NamedLock> NamedLock::open(const std::string &name)
{
    // Never through a link, never a FIFO's open wait; the file must be a regular file
    // with no other name, owned by root or this user: a file another user made could
    // be held by that user, or be a link to a file the lock must not touch.
    const int fd = ::open(path_of(name).c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0660);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (st.st_uid != 0 && st.st_uid != geteuid())) {
        ::close(fd);
        errno = EACCES;
        return nullptr;
    }
    // Whatever the creator's umask, the others of the folder's group may take it.
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0660)
        (void)fchmod(fd, 0660);
    return std::make_unique<NamedLock>(Key{}, fd);
}

NamedLock::~NamedLock()
{
    release();
    ::close(fd_);
}

NamedLock::Result NamedLock::acquire(long long timeout_ms)
{
    if (owned_)
        return Result::acquired;
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        if (try_lock(fd_, F_WRLCK)) {
            owned_ = true;
            return Result::acquired;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return Result::failed;
        const long long left = deadline - now_ms();
        if (left <= 0)
            return Result::timed_out;
        sleep_ms(left < 10 ? left : 10);
    }
}

void NamedLock::release()
{
    if (!owned_)
        return;
    try_lock(fd_, F_UNLCK);
    owned_ = false;
}

} // namespace qx::platform
