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

// A file being written to take a target's place, put there only by commit();
// destroying it uncommitted removes it (unless keep_on_failure() was called), so a
// failed write never touches the target.
// - A symbolic link is followed to the file it leads to, so the link stays a link;
//   on POSIX only where a system with link protection would follow it (the link is
//   this user's, or its folder is not sticky and world-writable, or the link's owner
//   owns the folder), else the target is refused.  An existing file that is written
//   in place is trusted by its owner on the same terms.
// - A regular file is written beside the target and renamed over it (atomic; the
//   target's permission bits without set-id bits, its owner and group) when the
//   folder allows it and the new file can keep the target's owner and group and the
//   target has no other name; otherwise (POSIX) it is written in the temporary
//   folder and copied over the target at commit, so a write that the target's own
//   permissions allow still succeeds and hard links stay.
// - An existing character device or FIFO is written directly, as a stream (path()
//   is then the target and commit() only flushes and closes it); it is opened
//   without waiting, so a FIFO with no reader is refused rather than waited for.
// - Anything else (a directory, a socket, a block device) is refused.
// On failure errno (POSIX) or the last error (Windows) tells why.
class PendingFile {
  public:
    // Creates a uniquely named empty file, its name beginning with prefix, or opens
    // a stream target for writing; null on failure and for a refused target.
    static std::unique_ptr<PendingFile> create(const std::string &target, const std::string &prefix = ".qx-");
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    std::FILE *stream() const { return stream_; }
    // The file being written (the temporary one, or the target written directly).
    const std::string &path() const { return path_; }
    // True when the target is written directly, as a stream.
    bool direct() const { return way_ == Way::direct; }
    // True when commit() copies the file over the target rather than renaming it.
    bool copies() const { return way_ == Way::copy; }
    // A failed or missing commit leaves the temporary file where it is (a log's text
    // is then not lost).
    void keep_on_failure() { keep_ = true; }
    // Flushes and closes the stream and puts the file in the target's place.  False
    // on any failure; a renamed target is then unchanged.
    bool commit();

    enum class Way { create, rename, copy, direct };
    struct Key {}; // only create() makes one
    PendingFile(Key, Way way, std::string target, std::string path, std::FILE *stream);

  private:
    std::string target_;
    std::string path_;
    std::FILE *stream_;
    Way way_;
    bool done_ = false;
    bool keep_ = false;
    unsigned mode_ = 0;                         // the rename's permission bits
    unsigned long long device_ = 0, inode_ = 0; // the target the rename replaces
    int target_fd_ = -1;                        // the copy's open target
};

// A new, empty file of this user only, in the temporary folder ($TMPDIR, unless this
// is a set-id process, else /tmp; on Windows the system's temporary folder), its name
// beginning with prefix and written to path; open for writing and reading.  Null on
// failure.  The caller removes it.
std::FILE *create_temporary_file(const std::string &prefix, std::string &path);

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
