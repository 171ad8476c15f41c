#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/system.h"

namespace qx::platform {
namespace {

std::string directory_of(const std::string &path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

static TargetKind kind_of(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return TargetKind::regular;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return TargetKind::stream;
    return TargetKind::other;
}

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

PendingFile::PendingFile(Key, std::string target, std::string path, std::FILE *stream, bool direct)
    : target_(std::move(target)), path_(std::move(path)), stream_(stream), direct_(direct)
{
}

std::unique_ptr<PendingFile> PendingFile::create(const std::string &link_or_target, const std::string &prefix)
{
    // A target that is a symbolic link is replaced where the link leads, so the link
    // (a calibration shared between installations, say) stays a link.
    const std::string target = replace_target(link_or_target);
    const TargetKind kind = target_kind(target);
    switch (kind) {
    case TargetKind::missing:
        break;
    case TargetKind::regular:
        // A target that could not be opened for writing is refused as such, even
        // though a rename could replace it.
        if (access(target.c_str(), W_OK) != 0)
            return nullptr;
        break;
    case TargetKind::stream: {
        // A device node or a FIFO is never renamed over (as root that would destroy
        // /dev/null): it gets the bytes, as a stream.
        int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        std::FILE *stream = fdopen(fd, "wb");
        if (stream == nullptr) {
            close(fd);
            return nullptr;
        }
        return std::make_unique<PendingFile>(Key{}, target, target, stream, true);
    }
    case TargetKind::other:
        return nullptr;
    }
    // A new target gets what any new file gets (0666 less the umask) from the start;
    // the replacement of an existing one stays private until commit gives it the
    // target's mode.
    const mode_t mode = kind == TargetKind::missing ? 0666 : 0600;
    std::string name;
    int fd = create_unique(name, directory_of(target) + "/" + prefix, mode);
    if (fd < 0)
        return nullptr;
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    return std::make_unique<PendingFile>(Key{}, target, name, stream, false);
}

PendingFile::~PendingFile()
{
    if (stream_ != nullptr)
        std::fclose(stream_);
    if (!done_ && !direct_)
        unlink(path_.c_str());
}

bool PendingFile::commit()
{
    if (done_ || stream_ == nullptr)
        return false;
    if (direct_) {
        bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
        ok = std::fclose(stream_) == 0 && ok;
        stream_ = nullptr;
        done_ = ok;
        return ok;
    }
    bool ok = std::fflush(stream_) == 0 && fsync(fileno(stream_)) == 0;
    // The target's mode when there is one now; otherwise the file keeps the mode it
    // was created with.
    struct stat st {};
    if (stat(target_.c_str(), &st) == 0)
        ok = fchmod(fileno(stream_), st.st_mode & 07777) == 0 && ok;
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    if (!ok || rename(path_.c_str(), target_.c_str()) != 0)
        return false;
    done_ = true;
    return true;
}

} // namespace qx::platform
