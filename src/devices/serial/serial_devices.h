// Readers of the wave monitor, temperature controller and LLC instrument replies,
// over any ByteSource: the port for the library, memory for the fuzzer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial/byte_source.h"
#include "qx/serial.h"

namespace qx::serial {

// Reads one wave-monitor response of the kind into out (all its bytes in order).
// On failure detail holds the text that names what went wrong (may be empty).
int wm_decode(ByteSource &src, std::vector<uint8_t> &out, int length, int itemSize, int kind,
              std::string &detail);

// Reads one temperature controller reply of the kind; text gets the reply's text
// (at most TEMP_STR_MAX_LEN - 1 characters).  sendEE sends the error-code request
// after a NAK; it may be empty (the request is then counted as failed).  detail gets
// the lines that say what happened (may be empty).
int temp_decode(ByteSource &src, int kind, std::string &text,
                const std::function<bool(std::span<const uint8_t>)> &sendEE, std::string &detail);

// Builds the request frame for text of the kind (TEMP_WRITE or TEMP_READ).
std::vector<uint8_t> temp_frame(std::string_view text, int kind);

// Reads the LLC instrument's reply to command for instrument type 1 or 2; value gets
// the reply's value (0 when it has none).
int vane_decode(ByteSource &src, int type, std::string_view command, int &value);

} // namespace qx::serial
