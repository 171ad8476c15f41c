// A platform handle as an integer and back.  The device thread's table, the board
// tags of the motion back ends and the platform's device and event calls key on an
// integer; the public handle type is that integer on POSIX and the system's pointer
// handle on Windows.  The round trip keeps every bit, the closed value included.
#pragma once

#include <cstdint>

#include "qx/calibration.h"

namespace qx {

inline std::intptr_t handle_value(qx_handle_t h)
{
    return reinterpret_cast<std::intptr_t>(h);
}

inline qx_handle_t handle_from_value(std::intptr_t v)
{
    return reinterpret_cast<qx_handle_t>(v);
}

} // namespace qx
