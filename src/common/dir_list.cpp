/*
 * Lists a directory as a snapshot of names taken when it is opened. The names are then handed out
 * one at a time through a cursor that can be moved, and the list is freed by u_dir_close.
 */
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/c_entry.h"
#include "platform/system.h"
#include "qx/common.h"

struct u_dir_t {
    std::vector<std::string> names;
    std::size_t next = 0;
    u_dir_entry_t entry{};
};

extern "C" {

QX_API u_dir_t *u_dir_open(const char *path)
try {
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    try {
        std::string dir(path);
        // One trailing separator is dropped, but a lone "/" stays as it is.
        if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
            dir.pop_back();
        if (!qx::platform::is_directory(dir))
            return nullptr;
        auto names = qx::platform::list_directory(dir);
        if (!names)
            return nullptr;
        auto list = std::make_unique<u_dir_t>();
        list->names = std::move(*names);
        return list.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

QX_API const u_dir_entry_t *u_dir_read(u_dir_t *list)
try {
    if (list == nullptr || list->next >= list->names.size())
        return nullptr;
    const std::string &name = list->names[list->next];
    ++list->next;
    // Each read rewrites the entry, but its name points into the snapshot, which lives until
    // u_dir_close.
    list->entry.name = name.c_str();
    list->entry.nameLength = static_cast<int>(name.size());
    // Position is the count read so far: after the first name it is 1, and u_dir_seek to 1 resumes
    // after that name.
    list->entry.position = static_cast<int>(list->next);
    return &list->entry;
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

QX_API int u_dir_seek(u_dir_t *list, int n)
try {
    if (list == nullptr)
        return ERR_BAD_PARAM;
    // n equal to the name count is allowed; the next read then gives null.
    if (n < 0 || static_cast<std::size_t>(n) > list->names.size())
        return ERR_PARAM_OUT_OF_RANGE;
    list->next = static_cast<std::size_t>(n);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API void u_dir_close(u_dir_t *list)
try {
    std::unique_ptr<u_dir_t> owned(list);
} catch (...) {
    qx::c_entry_failed();
}

} // extern "C"
