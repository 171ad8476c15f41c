// The system registry behind u_read_registry_string on Windows (the text store
// stands in for it elsewhere and is not built here).  String values only, as the
// store gives them: REG_SZ and REG_EXPAND_SZ (unexpanded); any other type, a
// missing key or value, or a value that does not fit with its terminator is a
// failure (1).
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/c_entry.h"
#include "platform/win32/wide.h"
#include "qx/utils.h"

namespace {

HKEY root_key(int root)
{
    switch (root) {
    case QX_REG_CLASSES_ROOT:
        return HKEY_CLASSES_ROOT;
    case QX_REG_CURRENT_USER:
        return HKEY_CURRENT_USER;
    case QX_REG_LOCAL_MACHINE:
        return HKEY_LOCAL_MACHINE;
    case QX_REG_USERS:
        return HKEY_USERS;
    case QX_REG_CURRENT_CONFIG:
        return HKEY_CURRENT_CONFIG;
    default:
        return nullptr;
    }
}

struct KeyCloser {
    void operator()(HKEY k) const { RegCloseKey(k); }
};

} // namespace

extern "C" QX_API int u_read_registry_string(int root, const char *subKey, const char *valueName,
                                             char *buffer, int capacity)
try {
    using qx::platform::win32::to_narrow;
    using qx::platform::win32::to_wide;
    HKEY base = root_key(root);
    if (base == nullptr || subKey == nullptr || buffer == nullptr || capacity <= 0)
        return 1;
    // Key paths are written with either separator; the registry knows only '\'.
    std::wstring key = to_wide(subKey);
    for (wchar_t &c : key)
        if (c == L'/')
            c = L'\\';
    HKEY opened = nullptr;
    if (RegOpenKeyExW(base, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return 1;
    std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser> k(opened);
    const std::wstring name = valueName == nullptr ? std::wstring() : to_wide(valueName);
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return 1;
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(data.data()),
                         &bytes) != ERROR_SUCCESS)
        return 1;
    // A stored value need not end with its terminator, or may carry several.
    std::wstring_view text(data.data(), bytes / sizeof(wchar_t));
    if (auto end = text.find(L'\0'); end != std::wstring_view::npos)
        text = text.substr(0, end);
    const std::string out = to_narrow(text);
    if (out.size() + 1 > static_cast<std::size_t>(capacity))
        return 1;
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return 0;
} catch (...) {
    return qx::c_entry_failed(1);
}
