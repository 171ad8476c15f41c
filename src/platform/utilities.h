// Processes, mounted file systems and loaded modules, for the host's platform
// utilities.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::platform {

// Starts a program from an argument list (argv[0] is looked up on the search path).
// When wait is set, waits for it without limit and gives its exit status (128 + the
// signal number when a signal ended it); otherwise gives 0 at once and the process is
// reaped in the background.  Without inherit, the child gets only the standard
// input, output and error of this process, none of its other open files.  The system
// error number when it cannot be started.
struct ProcessResult {
    bool started = false;
    int code = 0; // exit status, or the error number when not started
};
// How a started program shows on Windows (nothing on POSIX): the host's show code
// (0 minimised, 2 hidden, any other value shown normally) and whether the program
// gets a console of its own.
struct StartWindow {
    int show = 1;
    bool new_console = false;
};
ProcessResult run_process(const std::vector<std::string> &argv, bool wait, bool inherit,
                          StartWindow window = {});

// The command interpreter that runs a command text ("/bin/sh" "-c" text).
std::vector<std::string> shell_command(const std::string &text);

// Mount points of the mounted file systems, in the order of the mount table.
std::vector<std::string> mount_points();

// Whether the file system at a path answers, and why not.
enum class VolumeStatus { ready, no_path, data_error, access_denied, no_device, no_medium, other };
VolumeStatus file_system_status(const std::string &path);

// Shared objects loaded into this process, the executable first.  Pseudo objects with
// no file behind them are left out.
std::optional<std::vector<std::string>> loaded_module_paths();

// A library by path (its handle, to be released with close_library) and a symbol in
// a loaded module; null when absent.
void *open_library(const std::string &path);
// Why the last open_library of this thread failed: the loader's own text (a missing
// dependency, a wrong architecture, a file that is not there).
std::string library_error();
// The file name of the library called stem: "lib<stem>.so" on POSIX, "<stem>.dll" on
// Windows.
std::string library_file_name(const std::string &stem);
void close_library(void *handle);
void *find_symbol(void *handle, const char *name);
// The handle of an object already loaded from path, or null; release with
// close_library.
void *loaded_library(const std::string &path);

// The file version a module's file carries (major, minor, build, revision): on POSIX
// the numbers after ".so." in its file name, where a link leads ("libx.so.6.1.7601",
// missing parts 0); on Windows the fixed file version of its version resource.
// Nothing when it carries none.
std::optional<std::array<int, 4>> module_file_version(const std::string &path);

// The shared-object name an ELF file declares for itself, when it has one.
std::optional<std::string> elf_soname(const std::string &path);

} // namespace qx::platform
