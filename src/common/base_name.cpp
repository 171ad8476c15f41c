/*
 * Returns the last component of a path, minus a given suffix when it ends that component. The
 * result sits in a heap buffer the module keeps and frees on the next call, so each returned
 * pointer lasts only until that call.
 */
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/c_entry.h"
#include "qx/common.h"

namespace {
// The buffer handed out by the previous call, released by the next.
char *last_base_name = nullptr;
} // namespace

extern "C" QX_API const char *u_base_name(const char *path, const char *suffix)
try {
    std::free(last_base_name);
    last_base_name = nullptr;
    if (path == nullptr)
        return nullptr;

    std::string_view p(path);
    // A backslash is looked for only when the path has no slash, so "a/b\c" gives "b\c". With
    // suffix ".txt", "dir/file.txt" gives "file".
    auto cut = p.rfind('/');
    if (cut == std::string_view::npos)
        cut = p.rfind('\\');
    std::string_view base = cut == std::string_view::npos ? p : p.substr(cut + 1);
    if (suffix != nullptr) {
        std::string_view s(suffix);
        if (s.size() <= base.size() && base.substr(base.size() - s.size()) == s)
            base.remove_suffix(s.size());
    }

    last_base_name = static_cast<char *>(std::malloc(base.size() + 1));
    if (last_base_name == nullptr)
        return nullptr;
    std::memcpy(last_base_name, base.data(), base.size());
    last_base_name[base.size()] = '\0';
    return last_base_name;
} catch (...) {
    return qx::c_entry_failed(nullptr);
}
