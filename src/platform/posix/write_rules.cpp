/*
 * Checks a path before it is written and resolves its symbolic links. resolve_for_writing keeps a
 * stack of names still to resolve and a prefix already resolved. It lstats each new prefix, and
 * before following a link it asks owner_trusted about the link's owner and the folder holding it.
 * None of the functions keep state between calls.
 */
#include "platform/posix/write_rules.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace qx::platform::posix {

std::string directory_of(const std::string &path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at position 0 means the folder is the root, so "/etc" gives "/" rather than "".
    // "a/b" gives "a", and "x" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool owner_trusted(uid_t uid, const std::string &folder)
{
    // Anything owned by this process's effective user passes at once.
    if (uid == geteuid())
        return true;
    struct stat dir {};
    // A folder that cannot be stat-ed counts as untrusted.
    if (stat(folder.c_str(), &dir) != 0)
        return false;
    // Only a folder that is both sticky and world-writable restricts. Elsewhere any owner passes;
    // in such a folder only the folder's owner does.
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return !shared || uid == dir.st_uid;
}

namespace {

// Splits a path into its components, last first (so that the next one to resolve is
// at the back), leaving out empty ones and ".".
void push_components(std::vector<std::string> &stack, const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // pos runs up to size() inclusive so the piece after the last slash is taken. "a//b/" yields
    // "a" and "b", with the empty pieces dropped.
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        pos = end + 1;
    }
    stack.insert(stack.end(), parts.rbegin(), parts.rend());
}

std::string join(const std::string &done, const std::string &name)
{
    if (done.empty())
        return name;
    // At the root this gives "/x", not "//x".
    return done == "/" ? "/" + name : done + "/" + name;
}

} // namespace

std::optional<std::string> resolve_for_writing(const std::string &path)
{
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::string done = path[0] == '/' ? "/" : "";
    std::vector<std::string> rest;
    push_components(rest, path);
    int links = 0;
    while (!rest.empty()) {
        std::string name = std::move(rest.back());
        rest.pop_back();
        const std::string next = join(done, name);
        struct stat st {};
        // ".." is appended as text without lstat. Anything missing or not a link is appended as it
        // stands.
        if (name == ".." || lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // not a link (or not there: the open that follows tells why)
            done = next;
            continue;
        }
        // Counts every link followed across the whole path, target links included. The 41st link
        // gives ELOOP.
        if (++links > 40) {
            errno = ELOOP;
            return std::nullopt;
        }
        if (!owner_trusted(st.st_uid, done.empty() ? "." : done)) {
            errno = EACCES;
            return std::nullopt;
        }
        // Sized from lstat's link length plus one, or 256 when that length is 0. A read that fills
        // the buffer may be cut short.
        std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(next.c_str(), text.data(), text.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) >= text.size()) {
            errno = ENAMETOOLONG; // the link grew since lstat
            return std::nullopt;
        }
        const std::string target(text.data(), static_cast<std::size_t>(n));
        // An absolute target restarts from the root. A relative one resolves from the link's own
        // folder, which done still holds.
        if (!target.empty() && target[0] == '/') {
            // (cleared and refilled: GCC 12 sees a false overlap in assigning "/")
            done.clear();
            done.push_back('/');
        }
        // The target's names go on top of the stack, so they resolve before the rest of the
        // original path.
        push_components(rest, target);
    }
    // An empty result comes only from a relative path with nothing but "." components.
    return done.empty() ? std::string(".") : done;
}

std::string temporary_folder()
{
    // secure_getenv gives null in set-id processes, so TMPDIR is ignored there.
    const char *dir = secure_getenv("TMPDIR");
    struct stat st {};
    if (dir != nullptr && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
        return dir;
    return "/tmp";
}

} // namespace qx::platform::posix
