// QDI reply lines: a number in the 32-bit range or nothing, never a read past the line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "position/reply_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    if (auto v = qx::position::qdi_decimal(line); v && (*v < INT32_MIN || *v > INT32_MAX))
        std::abort();
    return 0;
}
