// Heidenhain reply lines: a finite value or nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "position/reply_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string line(reinterpret_cast<const char *>(data), size);
    if (auto v = qx::position::heid_value(line); v && !std::isfinite(*v))
        std::abort();
    return 0;
}
