#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

mode_t creation_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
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
    switch (target_kind(target)) {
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
    std::string pattern = directory_of(target) + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::FILE *stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        close(fd);
        unlink(name.data());
        return nullptr;
    }
    return std::make_unique<PendingFile>(Key{}, target, name.data(), stream, false);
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
    struct stat st {};
    mode_t mode = stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : creation_mode();
    ok = fchmod(fileno(stream_), mode) == 0 && ok;
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    if (!ok || rename(path_.c_str(), target_.c_str()) != 0)
        return false;
    done_ = true;
    return true;
}

} // namespace qx::platform
