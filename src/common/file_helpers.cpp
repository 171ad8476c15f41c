/*
 * Finds files for the library, names per-machine calibration files, and wraps directory creation
 * and file copying for C callers. u_find_file looks in the given place, then the current
 * directory, then the configuration directory. It keeps the found path in a buffer that its next
 * call frees. The computer name is read once and cut to fifteen characters, and u_cal_file_name
 * appends a digit to it.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/directories.h"
#include "common/utf16.h"
#include "platform/c_entry.h"
#include "platform/system.h"
#include "qx/common.h"

namespace {

// The path handed out by the previous u_find_file, released by the next.
char *found_path = nullptr;

// The text holds fifteen characters and a terminator; a name that could not be read leaves it
// empty.
struct ComputerName {
    bool read = false;
    bool ok = false;
    char text[16] = {};
};
ComputerName computer;

// One buffer per digit, so that the name of one calibration number stays valid when
// another is asked for; other numbers share the last one.
char cal_names[11][19];

// A leading separator, a "./" or ".\" start, or a drive letter makes a name be used as given,
// without the configuration directory.
bool is_absolute(const char *name)
{
    if (name[0] == '\\' || name[0] == '/')
        return true;
    if (name[0] == '.' && (name[1] == '\\' || name[1] == '/'))
        return true;
    return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

} // namespace

extern "C" {

QX_API int u_is_file(const char *name)
try {
    if (name == nullptr)
        return 0;
    return qx::platform::is_regular_file(qx::text::any_to_narrow(name)) ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int u_find_file(const char *name, const char **path)
try {
    u_free_hook(found_path);
    found_path = nullptr;
    // An empty name succeeds without touching *path.
    if (name == nullptr || name[0] == '\0')
        return 0;

    std::string hit;
    if (is_absolute(name)) {
        if (!u_is_file(name))
            return ERR_CANT_READ_FILE;
        hit = name;
    } else {
        // A relative name is tried in the current directory first, and the kept path then starts
        // with "./". If "ramps.cfg" is missing there and the configuration directory is
        // "/opt/qx/cfg", the result is "/opt/qx/cfg/ramps.cfg".
        std::string here = std::string("./") + name;
        if (u_is_file(here.c_str())) {
            hit = here;
        } else {
            const char *config = u_config_dir();
            if (config == nullptr)
                return ERR_CANT_OPEN_FILE;
            std::string there = std::string(config) + "/" + name;
            if (!u_is_file(there.c_str()))
                return ERR_CANT_READ_FILE;
            hit = there;
        }
    }
    found_path = static_cast<char *>(u_malloc_hook(hit.size() + 1));
    if (found_path == nullptr)
        return ERR_NO_MEM;
    std::memcpy(found_path, hit.c_str(), hit.size() + 1);
    if (path != nullptr)
        *path = found_path;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int u_computer_name(char *buffer, int length)
try {
    if (!computer.read) {
        computer.read = true;
        if (auto name = qx::platform::host_name()) {
            std::string cut = name->substr(0, sizeof computer.text - 1);
            std::memcpy(computer.text, cut.c_str(), cut.size() + 1);
            computer.ok = true;
        }
    }
    if (buffer != nullptr && length > 0) {
        // At most length - 1 characters are copied and then terminated. The return is 1 when the
        // name could not be read.
        std::size_t n = std::min(std::strlen(computer.text), static_cast<std::size_t>(length) - 1);
        std::memcpy(buffer, computer.text, n);
        buffer[n] = '\0';
    }
    return computer.ok ? 0 : 1;
} catch (...) {
    return qx::c_entry_failed(1);
}

QX_API const char *u_cal_file_name(int n)
try {
    // Digits 0 to 9 each own a buffer. With computer name "lab7", n = 3 gives "lab7.3".
    char *buffer = cal_names[n >= 0 && n <= 9 ? n : 10];
    char name[16];
    u_computer_name(name, sizeof name);
    (void)std::snprintf(buffer, sizeof cal_names[0], "%s.%c", name, static_cast<char>('0' + n));
    return buffer;
} catch (...) {
    return qx::c_entry_failed("");
}

QX_API int u_make_dir(const char *path)
try {
    if (path == nullptr || path[0] == '\0')
        return -1;
    // A created directory gives 0, an existing one 17, and anything else -1.
    switch (qx::platform::make_directory(path)) {
    case qx::platform::MakeDir::created:
        return 0;
    case qx::platform::MakeDir::exists:
        return 17;
    default:
        return -1;
    }
} catch (...) {
    return qx::c_entry_failed(-1);
}

QX_API int u_copy_file(const char *from, const char *to)
try {
    // Any nonzero code, including 22 for a null name, is reported and turned into
    // ERR_CANT_WRITE_FILE.
    int err = (from == nullptr || to == nullptr) ? 22 : qx::platform::copy_file(from, to);
    if (err != 0) {
        u_msg_sink("u_copy_file failed: win_err = %d\n", err);
        return ERR_CANT_WRITE_FILE;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
