#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix/write_rules.h"
#include "platform/system.h"

namespace qx::platform {
namespace {

using posix::directory_of;

// Creates a new file named stem and six more characters, exclusively, with mode
// (less the umask, which the system applies: the umask is never read or changed
// here, since every thread of the process shares it).  -1 when no name is free or
// the directory refuses it.
int create_unique(std::string &name, const std::string &stem, mode_t mode)
{
    static std::atomic<unsigned long> counter{0};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long seed =
        static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long v = seed + 7919 * counter.fetch_add(1);
        name = stem;
        for (int i = 0; i < 6; ++i, v /= 62)
            name.push_back(digits[v % 62]);
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

TargetKind kind_of(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return TargetKind::regular;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return TargetKind::stream;
    return TargetKind::other;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::FILE *stream_on(int fd)
{
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr)
        close(fd);
    return stream;
}

// Writes all of from (from its start) to the descriptor to, which is emptied first.
bool copy_over(int from, int to)
{
    if (lseek(from, 0, SEEK_SET) != 0 || ftruncate(to, 0) != 0)
        return false;
    char buffer[1 << 15];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return fsync(to) == 0 || errno == EINVAL;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

} // namespace

TargetKind target_kind(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return TargetKind::missing;
    return kind_of(st);
}

TargetKind stream_kind(std::FILE *stream)
{
    struct stat st {};
    if (stream == nullptr || fstat(fileno(stream), &st) != 0)
        return TargetKind::missing;
    return kind_of(st);
}

std::FILE *create_temporary_file(const std::string &prefix, std::string &path)
{
    const int fd = create_unique(path, posix::temporary_folder() + "/" + prefix, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE *stream = fdopen(fd, "w+b");
    if (stream == nullptr) {
        const int e = errno;
        close(fd);
        unlink(path.c_str());
        errno = e;
    }
    return stream;
}

PendingFile::PendingFile(Key, Way way, std::string target, std::string path, std::FILE *stream)
    : target_(std::move(target)), path_(std::move(path)), stream_(stream), way_(way)
{
}

std::unique_ptr<PendingFile> PendingFile::create(const std::string &name, const std::string &prefix)
{
    // Links are followed only where the rule allows it, so the file written is the
    // one a link the host itself made leads to, never one another user's link does.
    const auto resolved = posix::resolve_for_writing(name);
    if (!resolved)
        return nullptr;
    const std::string &target = *resolved;
    const std::string folder = directory_of(target);
    std::string temp;
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return nullptr;
        // A new target gets what any new file gets (0666 less the umask).
        int fd = create_unique(temp, folder + "/" + prefix, 0666);
        if (fd < 0)
            return nullptr;
        std::FILE *stream = stream_on(fd);
        if (stream == nullptr) {
            unlink(temp.c_str());
            return nullptr;
        }
        return std::make_unique<PendingFile>(Key{}, Way::create, target, temp, stream);
    }
    if (kind_of(st) == TargetKind::other) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EACCES;
        return nullptr;
    }
    // What is written in place, or copied over, must be trusted as a link would be:
    // a FIFO that another user planted in /tmp never receives a privileged host's
    // file.
    if (!posix::owner_trusted(st.st_uid, folder)) {
        errno = EACCES;
        return nullptr;
    }
    // Opened for writing without emptying it (a target that cannot be written is
    // refused, even where a rename could replace it), never through a link, and never
    // waiting for a FIFO's reader.
    int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat now {};
    if (fstat(fd, &now) != 0 || !same_file(now, st)) {
        close(fd);
        errno = EAGAIN; // replaced since it was examined
        return nullptr;
    }
    if (kind_of(st) == TargetKind::stream) {
        // A device node or a FIFO is never renamed over (as root that would destroy
        // /dev/null): it gets the bytes, as a stream, written as any stream is.
        const int flags = fcntl(fd, F_GETFL);
        if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
            close(fd);
            return nullptr;
        }
        std::FILE *stream = stream_on(fd);
        if (stream == nullptr)
            return nullptr;
        return std::make_unique<PendingFile>(Key{}, Way::direct, target, target, stream);
    }
    // A regular file: replaced by a rename when the new file can be given the
    // target's owner and group and the target has no other name (a rename would
    // part the hard links).
    if (st.st_nlink == 1) {
        int tmp = create_unique(temp, folder + "/" + prefix, 0600);
        struct stat t {};
        if (tmp >= 0 && fstat(tmp, &t) == 0 &&
            ((t.st_uid == st.st_uid && t.st_gid == st.st_gid) || fchown(tmp, st.st_uid, st.st_gid) == 0)) {
            close(fd);
            std::FILE *stream = stream_on(tmp);
            if (stream == nullptr) {
                unlink(temp.c_str());
                return nullptr;
            }
            auto pending = std::make_unique<PendingFile>(Key{}, Way::rename, target, temp, stream);
            pending->mode_ = st.st_mode & 0777; // never a set-id bit
            pending->device_ = st.st_dev;
            pending->inode_ = st.st_ino;
            return pending;
        }
        if (tmp >= 0) {
            close(tmp);
            unlink(temp.c_str());
        }
    }
    // Otherwise (a folder this process may not write, another user's file, hard
    // links): written to the temporary folder and copied over the target at commit,
    // through the descriptor opened above.
    int tmp = create_unique(temp, posix::temporary_folder() + "/" + prefix, 0600);
    if (tmp < 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    std::FILE *stream = fdopen(tmp, "w+b");
    if (stream == nullptr) {
        const int e = errno;
        close(tmp);
        close(fd);
        unlink(temp.c_str());
        errno = e;
        return nullptr;
    }
    auto pending = std::make_unique<PendingFile>(Key{}, Way::copy, target, temp, stream);
    pending->target_fd_ = fd;
    return pending;
}

PendingFile::~PendingFile()
{
    if (stream_ != nullptr)
        (void)std::fclose(stream_); // not committed: what it holds is given up
    if (target_fd_ >= 0)
        close(target_fd_);
    if (!done_ && way_ != Way::direct && !keep_)
        unlink(path_.c_str());
}

bool PendingFile::commit()
{
    if (done_ || stream_ == nullptr)
        return false;
    switch (way_) {
    case Way::direct: {
        bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
        ok = std::fclose(stream_) == 0 && ok;
        stream_ = nullptr;
        done_ = ok;
        return ok;
    }
    case Way::copy: {
        bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
        ok = ok && copy_over(fileno(stream_), target_fd_);
        const int e = errno;
        ok = close(target_fd_) == 0 && ok;
        target_fd_ = -1;
        (void)std::fclose(stream_); // the temp copy, flushed and copied above, then removed
        stream_ = nullptr;
        if (!ok) {
            errno = e != 0 ? e : EIO;
            return false;
        }
        unlink(path_.c_str());
        done_ = true;
        return true;
    }
    case Way::create:
    case Way::rename:
        break;
    }
    bool ok = std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
    if (way_ == Way::rename)
        ok = ok && fchmod(fileno(stream_), mode_) == 0;
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    if (!ok)
        return false;
    if (way_ == Way::create) {
        // Nothing may have appeared under the name since: a link planted there now is
        // never replaced, let alone followed.
        if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS)
                return false;
            struct stat st {};
            if (lstat(target_.c_str(), &st) == 0) {
                errno = EEXIST;
                return false;
            }
            if (rename(path_.c_str(), target_.c_str()) != 0)
                return false;
        }
    } else {
        // The target must still be the file examined at create, not a link put there
        // since (a rename would replace a link, not follow it, but the caller asked
        // for the file).
        struct stat st {};
        if (lstat(target_.c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
            errno = EAGAIN;
            return false;
        }
        if (rename(path_.c_str(), target_.c_str()) != 0)
            return false;
    }
    done_ = true;
    return true;
}

} // namespace qx::platform
