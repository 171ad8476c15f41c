/*
 * Converts between narrow text and UTF-16 units through the ANSI code page, and returns nullopt
 * from both directions when that code page is UTF-8.
 */
#include "platform/narrow_text.h"

#include "platform/win32/wide.h"

namespace qx::platform {

namespace {

bool narrow_is_utf8()
{
    return GetACP() == CP_UTF8;
}

} // namespace

std::optional<std::u16string> narrow_to_units(std::string_view narrow)
{
    if (narrow_is_utf8())
        return std::nullopt;
    const std::wstring w = win32::to_wide(narrow);
    // wchar_t is 16 bits here, so each unit copies across unchanged.
    return std::u16string(w.begin(), w.end());
}

std::optional<std::string> units_to_narrow(std::u16string_view units)
{
    if (narrow_is_utf8())
        return std::nullopt;
    return win32::to_narrow(std::wstring(units.begin(), units.end()));
}

} // namespace qx::platform
