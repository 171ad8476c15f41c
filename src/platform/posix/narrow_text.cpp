#include "platform/narrow_text.h"

namespace qx::platform {

// Narrow text on POSIX is UTF-8, whatever the locale says: file names are bytes, and
// the library's texts are written in UTF-8.
std::optional<std::u16string> narrow_to_units(std::string_view)
{
    return std::nullopt;
}

std::optional<std::string> units_to_narrow(std::u16string_view)
{
    return std::nullopt;
}

} // namespace qx::platform
