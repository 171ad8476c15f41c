// The serial settings text "baud,databits,parity,stopbits".
#pragma once

#include <cstdint>

#include "qx/serial.h"

namespace qx::serial {

struct LineSettings {
    uint32_t baud = 9600;
    uint8_t dataBits = 8;
    uint8_t parity = 0;
    uint8_t stopBits = SIO_ONESTOPBIT;
};

// Returned by parse_settings when the parity field does not start with a digit: the
// caller reports ERR_PARAM_OUT_OF_RANGE then, but prints nothing.
inline constexpr int ERR_PARAM_OUT_OF_RANGE_SILENT = -1;

// 0 and out filled, or ERR_INVALID_PARAM, ERR_PARAM_OUT_OF_RANGE,
// ERR_PARAM_OUT_OF_RANGE_SILENT; out is untouched on failure.
int parse_settings(const char *text, LineSettings &out);

} // namespace qx::serial
