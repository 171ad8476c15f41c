// Files, directories, names and local time from the operating system.  Each call
// answers from the system at the moment it is made; keeping a result is the caller's
// business.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace qx::platform {

// Full path of the running executable, as the system reports it.
std::optional<std::string> executable_path();
// The machine's network host name.
std::optional<std::string> host_name();
// The login name of the user running the process.
std::optional<std::string> user_name();
// The value of an environment variable, when it is set.
std::optional<std::string> environment(const char *name);
// The same, for a variable that names code to load or the folders the library is
// installed and configured in: in a process with raised rights (set-id or file
// capabilities) such a variable is taken as unset, as the loader itself ignores
// LD_PRELOAD there, so a user cannot make it load that user's code or files.
std::optional<std::string> secure_environment(const char *name);
// Sets an environment variable of this process (replacing its value); false on
// failure.
bool set_environment(const char *name, const std::string &value);
std::optional<std::string> current_directory();
// The relative path from the directory `from` to the file `to`, written as the system
// writes one (".\\sub\\x.dat" on Windows, "sub/x.dat" on POSIX); nothing when the two
// share no root.
std::optional<std::string> relative_path(const std::string &from, const std::string &to);
// A path as the system compares paths: lower case where names are case-blind
// (Windows), unchanged where they are not.
std::string comparable_path(const std::string &path);

bool is_regular_file(const std::string &path);
bool is_directory(const std::string &path);

enum class MakeDir { created, exists, failed };
MakeDir make_directory(const std::string &path);

// The file that replacing path should replace: where path leads when it is a link
// that may be followed (see PendingFile), else path itself.
std::string replace_target(const std::string &path);

// Copies from over to, as a PendingFile writes it.  0 on success, else the system
// error number.
int copy_file(const std::string &from, const std::string &to);

// The names of a directory's entries, "." and ".." first, then the rest in name
// order; nothing when the path is not a readable directory.
std::optional<std::vector<std::string>> list_directory(const std::string &path);

// Size and last modification (seconds since 1970) of a file.
struct FileStatus {
    std::int64_t size = 0;
    std::int64_t modified = 0;
    bool regular = false;
};
std::optional<FileStatus> file_status(const std::string &path);

// Broken-down local time of a time in seconds since 1970; the time-zone settings are
// read once, before the first conversion.
std::tm local_time(std::int64_t seconds);

// The number of the last failed system call of this thread.
int last_error();

} // namespace qx::platform
