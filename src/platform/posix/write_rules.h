// The rules every writer of this library follows before it writes to a name it was
// given, whatever the system's own link and FIFO protection is set to.  In a folder
// that is sticky and world-writable (/tmp), another user may plant a link or a FIFO
// under the name a privileged host is about to write:
// - a symbolic link is followed only where a system with link protection would follow
//   it: the link belongs to this process's user, or its folder is not sticky and
//   world-writable, or the link's owner also owns the folder;
// - an existing file written in place (a FIFO, a device, a regular file) is trusted
//   on the same terms, by its owner.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace qx::platform::posix {

// The folder part of a path ("." when it has none).
std::string directory_of(const std::string &path);

// Whether a file owned by uid in folder may be followed (a link) or written in place
// (anything else) by this process.
bool owner_trusted(uid_t uid, const std::string &folder);

// The path with every symbolic link in it replaced by where it leads, each link
// checked by the rule above; the last component may be missing (a new file).
// Nothing, with errno set (EACCES for a link that is not followed, ELOOP), when the
// path must not be written.
std::optional<std::string> resolve_for_writing(const std::string &path);

// The folder for temporary files: $TMPDIR when this is no set-id process and it names
// a folder, else /tmp.
std::string temporary_folder();

} // namespace qx::platform::posix
