/*
 * Loads a file's version resource into memory once and answers every query from that copy.
 * read_version_resource asks for the block's size and copies the block, and VersionResource then
 * looks up the fixed file version and named strings in it with VerQueryValueW. A file with no
 * version resource, or one that cannot be read, gives no object at all.
 */
#include "platform/win32/version_resource.h"

#include <cstdio>

#include "platform/win32/wide.h"

namespace qx::platform::win32 {

std::optional<VersionResource> read_version_resource(const std::string &path)
{
    const std::wstring w = to_wide(path);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(w.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(w.c_str(), 0, size, data.data()))
        return std::nullopt;
    return VersionResource(std::move(data));
}

std::optional<std::array<int, 4>> VersionResource::file_version() const
{
    void *block = nullptr;
    UINT len = 0;
    // VerQueryValueW takes a non-const pointer and returns pointers into data_, so a result is
    // valid only while this object lives.
    auto *data = const_cast<unsigned char *>(data_.data());
    if (!VerQueryValueW(data, L"\\", &block, &len) || len < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(block);
    // The fixed information must carry the signature that every VS_FIXEDFILEINFO holds; any other
    // value counts as no version.
    if (fixed->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    // For example, an MS word of 0x00020001 and an LS word of 0x00030004 give {2, 1, 3, 4}.
    return std::array<int, 4>{
        static_cast<int>(HIWORD(fixed->dwFileVersionMS)), static_cast<int>(LOWORD(fixed->dwFileVersionMS)),
        static_cast<int>(HIWORD(fixed->dwFileVersionLS)), static_cast<int>(LOWORD(fixed->dwFileVersionLS))};
}

std::optional<std::string> VersionResource::string_value(const std::string &name) const
{
    auto *data = const_cast<unsigned char *>(data_.data());
    void *block = nullptr;
    UINT len = 0;
    // The U.S. English table in UTF-16, whichever translation the resource lists
    // first: the host reads its values there.
    std::wstring query = L"\\StringFileInfo\\040904b0\\" + to_wide(name);
    if (!VerQueryValueW(data, query.c_str(), &block, &len) || len == 0)
        return std::nullopt;
    // len counts characters, the terminator included.
    std::wstring_view value(static_cast<const wchar_t *>(block), len);
    // For example, "1.2" arrives with len 4 because the terminator is counted, and leaves as
    // "1.2".
    while (!value.empty() && value.back() == L'\0')
        value.remove_suffix(1);
    return to_narrow(value);
}

} // namespace qx::platform::win32
