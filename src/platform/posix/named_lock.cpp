// Named cross-process locks as open-file-description locks: the lock belongs to the
// open file, so the system frees it when the owning process ends, however it ends.
#include "platform/named_lock.h"

#include <fcntl.h>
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

std::string NamedLock::path_of(const std::string &name)
{
    const char *dir = std::getenv("QX_LOCK_DIR");
    std::string d = dir && *dir ? dir : "/tmp";
    return d + "/qx-" + name + ".lock";
}

std::unique_ptr<NamedLock> NamedLock::open(const std::string &name)
{
    const int fd = ::open(path_of(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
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
