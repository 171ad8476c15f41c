// The operating-system layer: everything qx needs from the platform goes through the
// declarations below (and the other headers of this folder).  Only the files under
// src/platform/<os>/ include operating-system headers.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace qx::platform {

// The separator with which the library joins the paths it makes itself.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The system's own text for an error number, without trailing line breaks, or
// nothing when the system has no text for it.
std::optional<std::string> system_error_message(int code);

// A file being written next to its final place, moved over the target only by
// commit(); destroying it uncommitted removes it, so a failed write never touches
// the target.  A target that is a symbolic link is replaced where the link leads.
// Replace-by-rename is for regular files only: an existing target that is a
// character device or a FIFO is written directly, as a stream (path() is then the
// target and commit() only flushes and closes it).
class PendingFile {
  public:
    // Creates a uniquely named empty file in target's directory, its name beginning
    // with prefix, or opens a stream target for writing; null on failure and for a
    // target that is neither a regular file nor a stream (a directory, a socket, a
    // block device).
    static std::unique_ptr<PendingFile> create(const std::string &target, const std::string &prefix = ".qx-");
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    std::FILE *stream() const { return stream_; }
    const std::string &path() const { return path_; }
    // True when the target is written directly, as a stream.
    bool direct() const { return direct_; }
    // Flushes and closes the stream, gives the file the permissions a newly created
    // file would get (or the target's, when it exists) and renames it over the
    // target.  False on any failure; the target is then unchanged.
    bool commit();

    struct Key {}; // only create() makes one
    PendingFile(Key, std::string target, std::string path, std::FILE *stream, bool direct);

  private:
    std::string target_;
    std::string path_;
    std::FILE *stream_;
    bool direct_;
    bool done_ = false;
};

// What a path names, for writers that must not rename over what is not theirs.
enum class TargetKind {
    missing,
    regular,
    stream, // a character device or a FIFO
    other,  // a directory, a socket, a block device
};
// Follows symbolic links.
TargetKind target_kind(const std::string &path);
// The kind of the file an open stream is on (missing when it cannot be examined).
TargetKind stream_kind(std::FILE *stream);

} // namespace qx::platform
