// Number conversions shared by the ramp code and the ramp nodes.
#pragma once

#include <cmath>
#include <cstdint>

namespace qx {

// Truncation to int32 that saturates instead of leaving the range (or NaN) undefined.
inline int32_t to_i32(double v)
{
    if (!(v > -2147483648.0))
        return std::isnan(v) ? 0 : INT32_MIN;
    if (v >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(v);
}

} // namespace qx
