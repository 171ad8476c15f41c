// The operating-system layer: everything qx needs from the platform goes through the
// declarations below (and the other headers of this folder).  Only the files under
// src/platform/<os>/ include operating-system headers.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace qx::platform {

// The system's own text for an error number, without trailing line breaks, or
// nothing when the system has no text for it.
std::optional<std::string> system_error_message(int code);

// A file being written next to its final place, moved over the target only by
// commit(); destroying it uncommitted removes it, so a failed write never touches
// the target.  A target that is a symbolic link is replaced where the link leads.
class PendingFile {
  public:
    // Creates a uniquely named empty file in target's directory, its name beginning
    // with prefix; null on failure.
    static std::unique_ptr<PendingFile> create(const std::string &target, const std::string &prefix = ".qx-");
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    std::FILE *stream() const { return stream_; }
    const std::string &path() const { return path_; }
    // Flushes and closes the stream, gives the file the permissions a newly created
    // file would get (or the target's, when it exists) and renames it over the
    // target.  False on any failure; the target is then unchanged.
    bool commit();

    struct Key {}; // only create() makes one
    PendingFile(Key, std::string target, std::string path, std::FILE *stream);

  private:
    std::string target_;
    std::string path_;
    std::FILE *stream_;
    bool done_ = false;
};

} // namespace qx::platform
