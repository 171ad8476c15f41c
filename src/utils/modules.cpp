/*
 * Lists the process's loaded modules with version, size, modification time and location, and
 * answers two small system lookups. list_modules skips the first path, which is the executable,
 * and builds one record for each other module. It then sorts the records by name ignoring case and
 * prints them as an aligned table; any failure prints one message and no table. u_module_version
 * fills a record's version, preferring the file's own version data. u_file_internal_name copies an
 * ELF soname, and u_user_name keeps the user name from its first call.
 */
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/c_entry.h"
#include "platform/system.h"
#include "platform/utilities.h"
#include "qx/utils.h"
#include "utils/module_list.h"

namespace {

// These pin the layout DllGetVersion fills: 32 bytes, with the packed version at offset 24.
static_assert(sizeof(u_dll_version_t) == 32, "DllGetVersion fills 32 bytes");
static_assert(offsetof(u_dll_version_t, version) == 24);

constexpr const char *op = "ntGetLoadedModules";

// At most QX_PATH_MAX bytes are copied and then a terminator, so out needs room for QX_PATH_MAX +
// 1 bytes.
void put_text(char *out, std::string_view text)
{
    std::size_t n = std::min<std::size_t>(text.size(), QX_PATH_MAX);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// A negative first part means no version and gives empty text; {6, 1, 7600, -1} gives 6.1.7600 and
// {1, 2, 3, 4} gives 1.2.3.4.
std::string version_text(const int (&v)[4])
{
    char buf[64] = "";
    if (v[0] < 0)
        return buf;
    // the buffer holds the longest texts (both)
    if (v[3] < 0)
        (void)std::snprintf(buf, sizeof buf, "%d.%d.%d", v[0], v[1], v[2]);
    else
        (void)std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    return buf;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

namespace qx::utils {

int list_modules(const std::optional<std::vector<std::string>> &paths)
{
    if (!paths) {
        u_msg_sink("%s: EnumProcessModules failed\n", op);
        return 0;
    }
    std::size_t n = paths->size();
    if (n <= 1) {
        u_msg_sink("%s: No loaded DLLs\n", op);
        return 0;
    }
    if (n >= 256) {
        u_msg_sink("%s: Too many loaded modules\n", op);
        return 0;
    }
    std::vector<u_module_info_t> records;
    // Index 0 is skipped. A single empty path or failed stat ends the whole listing with its one
    // message.
    for (std::size_t i = 1; i < n; ++i) {
        const std::string &path = (*paths)[i];
        if (path.empty()) {
            u_msg_sink("%s: GetModuleFileNameExA failed\n", op);
            return 0;
        }
        u_module_info_t r{};
        put_text(r.path, path);
        auto st = qx::platform::file_status(r.path);
        if (!st) {
            u_msg_sink("%s: _stat(\"%s\") failed\n", op, r.path);
            return 0;
        }
        r.size = st->size;
        r.modified = st->modified;
        void *handle = qx::platform::loaded_library(r.path);
        u_module_version(handle, &r);
        qx::platform::close_library(handle);
        std::string_view p(r.path);
        // C:\dir\a.dll splits into the name a.dll and the location C:\dir; a path without a
        // separator becomes the name, with an empty location.
        auto cut = p.find_last_of("\\/");
        put_text(r.name, cut == std::string_view::npos ? p : p.substr(cut + 1));
        put_text(r.location, cut == std::string_view::npos ? std::string_view() : p.substr(0, cut));
        records.push_back(r);
    }
    // stable_sort keeps enumeration order among names that differ only in case.
    std::stable_sort(records.begin(), records.end(), [](const u_module_info_t &a, const u_module_info_t &b) {
        return lower(a.name) < lower(b.name);
    });
    int width = 0;
    for (const auto &r : records)
        width = std::max(width, static_cast<int>(std::strlen(r.name)));
    u_msg_sink("\n%d loaded DLLs (file name, version, size in bytes, last modified, location):\n",
               static_cast<int>(records.size()));
    for (const auto &r : records) {
        std::tm tm = qx::platform::local_time(r.modified);
        char when[64];
        // strftime returns 0 when the text does not fit and leaves the array undefined, so the
        // date column is printed empty instead.
        if (std::strftime(when, sizeof when, "%m/%d/%Y %I:%M %p", &tm) == 0)
            when[0] = '\0';
        u_msg_sink("%-*s  %25s  %8lld  %s  %s\n", width, r.name, version_text(r.version).c_str(),
                   static_cast<long long>(r.size), when, r.location);
    }
    u_msg_sink("\n");
    return 0;
}

} // namespace qx::utils

extern "C" {

QX_API void u_module_version(void *module, u_module_info_t *record)
try {
    if (record == nullptr)
        return;
    // Every part starts at -1, so any lookup that fails leaves the record marked as having no
    // version.
    std::fill(std::begin(record->version), std::end(record->version), -1);
    if (auto v = qx::platform::module_file_version(record->path)) {
        std::copy(v->begin(), v->end(), record->version);
        return;
    }
    auto get = reinterpret_cast<u_dll_get_version_fn>(qx::platform::find_symbol(module, "DllGetVersion"));
    if (get == nullptr)
        return;
    u_dll_version_t info{};
    info.size = sizeof info;
    if (get(&info) != 0)
        return;
    // A nonzero packed version holds four 16-bit parts, most significant first: 0x0001000200030004
    // gives 1, 2, 3, 4. Otherwise major, minor and build are used, and the fourth part stays -1,
    // so version_text prints three parts.
    if (info.version != 0) {
        for (int i = 0; i < 4; ++i)
            record->version[i] = static_cast<int>((info.version >> (48 - 16 * i)) & 0xFFFF);
    } else {
        record->version[0] = static_cast<int>(info.major);
        record->version[1] = static_cast<int>(info.minor);
        record->version[2] = static_cast<int>(info.build);
        record->version[3] = -1;
    }
} catch (...) {
    qx::c_entry_failed();
}

QX_API int ntGetLoadedModules(void)
try {
    return qx::utils::list_modules(qx::platform::loaded_module_paths());
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int u_file_internal_name(const char *file, char *out)
try {
    if (file == nullptr || out == nullptr)
        return 1;
    auto name = qx::platform::elf_soname(file);
    if (!name || name->empty())
        return 1;
    put_text(out, *name);
    return 0;
} catch (...) {
    return qx::c_entry_failed(1);
}

QX_API char *u_user_name(char *buffer)
try {
    // Kept holds the first lookup for the life of the process. read is set before the lookup, so a
    // missing name, or one of 16 bytes or more, is not retried, and each later call returns null.
    struct Kept {
        bool read = false;
        bool ok = false;
        char text[16] = {};
    };
    static Kept kept;
    if (!kept.read) {
        kept.read = true;
        const auto name = qx::platform::user_name();
        if (name && name->size() < sizeof kept.text) {
            const std::string &text = *name;
            std::memcpy(kept.text, text.c_str(), text.size() + 1);
            kept.ok = true;
        }
    }
    if (!kept.ok)
        return nullptr;
    if (buffer == nullptr)
        return kept.text;
    // All 16 bytes of kept.text are copied, so buffer must hold 16 bytes whatever the name's
    // length.
    std::memcpy(buffer, kept.text, sizeof kept.text);
    return buffer;
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

} // extern "C"
