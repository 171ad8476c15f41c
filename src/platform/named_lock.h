// A lock shared by every process of the machine under one name: one owning process at
// a time, taken with a time-out on the qx clock and freed by the system when its
// owner dies.  On POSIX it is an open-file-description lock on the file
// "qx-<name>.lock" in $QX_LOCK_DIR, else in the package's folder /var/lib/qx/lock
// (group qx), else in /tmp; only a regular file with one name, owned by root or this
// user, reached without a link, is taken; on Windows the named mutex of
// that name, exactly (the one the host's other programs take), whose owner's death
// leaves it abandoned and free for the next taker.  On both, each NamedLock object owns on
// its own: two objects of the same name exclude each other even in one process,
// and any thread may release what another acquired.
#pragma once

#include <memory>
#include <string>

namespace qx::platform {

class NamedLock {
  public:
    // Opens (creating when needed) the lock of this name; null when it cannot.
    static std::unique_ptr<NamedLock> open(const std::string &name);
    // The file (on Windows, the mutex name) that stands for the lock.
    static std::string path_of(const std::string &name);
    ~NamedLock(); // releases when owned

    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

    enum class Result { acquired, timed_out, failed };
    // Takes the lock, waiting at most timeout_ms (polled on the qx clock).  Taking
    // it again while owning it succeeds without a second ownership: one release
    // frees it.
    Result acquire(long long timeout_ms);
    void release();
    bool owned() const { return owned_; }

#ifdef _WIN32
    using Native = void *; // the holder of the mutex (see win32/named_lock.cpp)
#else
    using Native = int; // the lock file's descriptor
#endif
    struct Key {};
    NamedLock(Key, Native fd) : fd_(fd) {}

  private:
    Native fd_;
    bool owned_ = false;
};

} // namespace qx::platform
