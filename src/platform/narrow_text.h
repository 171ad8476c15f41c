// The platform's narrow text encoding.  POSIX names and texts are UTF-8; Windows
// passes narrow text in the ANSI code page (the "A" calls and the C run-time read it
// so), which the library must use too, or a name it converts opens another file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// Narrow text to 16-bit units and back in the platform's encoding; nothing when the
// narrow encoding is UTF-8, which the caller converts itself.
std::optional<std::u16string> narrow_to_units(std::string_view narrow);
std::optional<std::string> units_to_narrow(std::u16string_view units);

} // namespace qx::platform
