#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/c_entry.h"
#include "platform/system.h"
#include "platform/utilities.h"
#include "qx/utils.h"

namespace {

bool is_sep(char c)
{
    return c == '\\' || c == '/';
}

// The mount point that holds an absolute POSIX path, with a trailing '/'.
std::string mount_root(std::string_view path)
{
    // Keeps the longest mount point that is a whole-component prefix: for /mnt/data/x with mounts
    // /mnt and /mnt/data the answer is /mnt/data/, while /mnt/database does not match /mnt/data.
    std::string best = "/";
    for (const std::string &m : qx::platform::mount_points()) {
        // best carries a trailing slash, hence the minus one: a mount no longer than best without
        // that slash cannot improve on it.
        if (m.size() <= 1 || m.size() <= best.size() - 1)
            continue;
        if (path.substr(0, m.size()) == m && (path.size() == m.size() || path[m.size()] == '/'))
            best = m + "/";
    }
    return best;
}

std::string root_of(std::string_view p)
{
    while (!p.empty() && std::isspace(static_cast<unsigned char>(p.front())))
        p.remove_prefix(1);
    if (p.empty())
        return {};
    // A path starting with a letter must begin with exactly X:\, so C:/x and C:x have no root.
    if (std::isalpha(static_cast<unsigned char>(p[0])))
        return p.size() >= 3 && p[1] == ':' && p[2] == '\\' ? std::string(p.substr(0, 3)) : std::string();
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        std::string_view rest = p.substr(2);
        auto server_end = rest.find('\\');
        // Tracing \\srv\share\dir: the server ends at 3, the share name is share, and the root is
        // \\srv\share\. A missing server, no backslash after it or an empty share name gives no
        // root.
        if (rest.empty() || rest[0] == '\\' || server_end == std::string_view::npos)
            return {};
        std::string_view share = rest.substr(server_end + 1);
        auto share_end = share.find('\\');
        std::string_view share_name = share.substr(0, share_end);
        if (share_name.empty())
            return {};
        return std::string(p.substr(0, 2 + server_end + 1 + share_name.size())) + "\\";
    }
    if (p[0] == '/')
        return mount_root(p);
    return {};
}

bool copy_out(const std::string &text, char *out, std::size_t capacity)
{
    if (text.size() + 1 > capacity)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

extern "C" {

QX_API int u_path_root(const char *path, char *root, int capacity)
try {
    // The root is emptied first, so each 0 return leaves an empty string whenever a buffer was
    // given.
    if (root != nullptr && capacity > 0)
        root[0] = '\0';
    if (path == nullptr || root == nullptr || capacity <= 0)
        return 0;
    std::string r = root_of(path);
    if (r.empty())
        return 0;
    return copy_out(r, root, static_cast<std::size_t>(capacity)) ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int u_volume_ready(const char *path)
try {
    char root[QX_PATH_MAX];
    // A path with no root, and any state not listed below, gives 2.
    if (!u_path_root(path, root, sizeof root))
        return 2;
    using qx::platform::VolumeStatus;
    switch (qx::platform::file_system_status(root)) {
    case VolumeStatus::ready:
        return 0;
    case VolumeStatus::data_error:
        return 23;
    case VolumeStatus::access_denied:
        return 13;
    case VolumeStatus::no_device:
        return 19;
    case VolumeStatus::no_medium:
        return 1112;
    default:
        return 2;
    }
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int u_relative_path(const char *path, char *out)
try {
    if (out != nullptr)
        out[0] = '\0';
    if (path == nullptr || out == nullptr)
        return 0;
    std::string p(path);
    std::size_t drive =
        p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' ? 2 : 0;
    std::size_t last = p.find_last_of("\\/");
    // name_start is just past the last separator unless there is none or it lies before the drive;
    // a trailing separator leaves an empty name, and the call returns 0.
    std::size_t name_start = last == std::string::npos || last < drive ? drive : last + 1;
    std::string name = p.substr(name_start);
    if (name.empty())
        return 0;
    auto put = [out](const std::string &text) {
        std::string cut = text.substr(0, QX_PATH_MAX);
        std::memcpy(out, cut.c_str(), cut.size() + 1);
        return 1;
    };
    if (name_start == drive) // no directory part: the drive is dropped
        return put(name);

    std::string dir = p.substr(0, name_start);
    auto cwd = qx::platform::current_directory();
    if (cwd) {
        // The directory as the system writes it (a backslash ends it) or with '/'.
        std::string here = *cwd;
        if (!here.empty() && is_sep(here.back()))
            here.pop_back();
        if (dir == here + '\\' || dir == here + '/')
            return put(name);
        // The platform's answer is used only when it is non-empty and shorter than the path.
        // Otherwise the full path is returned, as it is when the current directory is unknown.
        if (auto answer = qx::platform::relative_path(*cwd, p)) {
            std::string rel = *answer;
            if (!rel.empty() && is_sep(rel[0]))
                rel.erase(0, 1);
            if (!rel.empty() && rel.size() < p.size())
                return put(rel);
        }
    }
    return put(p);
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int u_logical_drives(int capacity, char *buffer)
try {
    std::string list;
    // Mounts / and /mnt give /, a terminator, /mnt/, a terminator and the final terminator: 8 is
    // returned and 9 bytes are needed.
    for (std::string m : qx::platform::mount_points()) {
        // Drive roots ("C:\\") already end with their separator.
        if (m.empty() || (m.back() != '/' && m.back() != '\\'))
            m += '/';
        list += m;
        list += '\0';
    }
    if (buffer == nullptr || capacity < 0 || list.size() + 1 > static_cast<std::size_t>(capacity))
        return 0;
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<int>(list.size());
} catch (...) {
    return qx::c_entry_failed(0);
}

} // extern "C"
