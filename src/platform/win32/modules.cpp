// Loaded modules (PSAPI), dynamic loading, and the names and numbers a module's
// version resource declares.
// clang-format off
#include <windows.h>
#define PSAPI_VERSION 1 // psapi.dll, on every Windows version
#include <psapi.h>
// clang-format on

#include <vector>

#include "platform/platform.h"
#include "platform/utilities.h"
#include "platform/win32/version_resource.h"
#include "platform/win32/wide.h"

namespace qx::platform {

namespace {
thread_local std::string last_library_error;
}

std::optional<std::vector<std::string>> loaded_module_paths()
{
    HANDLE self = GetCurrentProcess();
    std::vector<HMODULE> modules(256);
    for (;;) {
        DWORD needed = 0;
        const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!EnumProcessModules(self, modules.data(), bytes, &needed))
            return std::nullopt;
        if (needed <= bytes) {
            modules.resize(needed / sizeof(HMODULE));
            break;
        }
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    std::vector<std::string> paths;
    for (HMODULE m : modules) {
        wchar_t buf[32768];
        DWORD n = GetModuleFileNameExW(self, m, buf, 32768);
        // A module whose name cannot be read keeps its place, empty: the listing
        // reports it.
        paths.push_back(n == 0 ? std::string() : win32::to_narrow(std::wstring_view(buf, n)));
    }
    if (paths.empty())
        return std::nullopt;
    return paths;
}

void *open_library(const std::string &path)
{
    std::wstring w = win32::to_wide(path);
    // A library given with its folder finds its own dependencies beside it.
    const bool has_folder = w.find_first_of(L"\\/") != std::wstring::npos;
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE m = LoadLibraryExW(w.c_str(), nullptr, has_folder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    const DWORD error = m ? 0 : GetLastError();
    SetErrorMode(old_mode);
    if (!m)
        last_library_error =
            path + ": " +
            system_error_message(static_cast<int>(error)).value_or("error " + std::to_string(error));
    return reinterpret_cast<void *>(m);
}

std::string library_error()
{
    return last_library_error;
}

std::string library_file_name(const std::string &stem)
{
    return stem + ".dll";
}

void close_library(void *handle)
{
    if (handle != nullptr)
        FreeLibrary(static_cast<HMODULE>(handle));
}

void *find_symbol(void *handle, const char *name)
{
    if (handle == nullptr || name == nullptr)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void *loaded_library(const std::string &path)
{
    HMODULE m = nullptr;
    if (!GetModuleHandleExW(0, win32::to_wide(path).c_str(), &m))
        return nullptr;
    return reinterpret_cast<void *>(m);
}

std::optional<std::array<int, 4>> module_file_version(const std::string &path)
{
    auto info = win32::read_version_resource(path);
    if (!info)
        return std::nullopt;
    return info->file_version();
}

// The name a module declares for itself is, on this platform, the internal name of
// its version resource.
std::optional<std::string> elf_soname(const std::string &path)
{
    auto info = win32::read_version_resource(path);
    if (!info)
        return std::nullopt;
    auto name = info->string_value("InternalName");
    if (!name || name->empty())
        return std::nullopt;
    return name;
}

} // namespace qx::platform
