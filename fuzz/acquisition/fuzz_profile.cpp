// Any bytes as an INI text: the lookup ends, and a value found never holds a line end.
#include <cstdint>
#include <string_view>

#include "common/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const char *section : {"ACQDEVICE1", "acqdevice1", "", "A"})
        for (const char *key : {"MODULE", "module", "", "x"}) {
            const auto v = qx::common::profile_lookup(text, section, key);
            if (v && v->find('\n') != std::string::npos)
                __builtin_trap();
        }
    return 0;
}
