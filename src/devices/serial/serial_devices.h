// Readers of the wave monitor, temperature controller and LLC instrument replies,
// over any ByteSource: the port for the library, memory for the fuzzer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial/uz_link.h"
#include "qx/serial.h"

namespace qx::serial {

// A ByteSource over a serial port whose first byte gets its own time-out (seconds),
// after which the port's own read time-out is restored.
class PortSource : public ByteSource {
  public:
    PortSource(qx_handle_t port, int firstTimeoutSeconds) : port_(port), first_(firstTimeoutSeconds) {}
    bool first(uint8_t &b) override;
    bool read(uint8_t *p, int n) override;
    // False when the port's time-out could not be read or set for the first byte.
    bool timeout_ok() const { return timeoutOk_; }

  private:
    qx_handle_t port_;
    int first_;
    bool timeoutOk_ = true;
    // Bytes that had already arrived when one was asked for: taken in one read
    // rather than one system call each.
    uint8_t ahead_[64];
    int aheadLen_ = 0, aheadAt_ = 0;
};

// A ByteSource over bytes in memory; reading past the end fails.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool first(uint8_t &b) override { return read(&b, 1); }
    bool read(uint8_t *p, int n) override;

  private:
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Reads one wave-monitor response of the kind into out (all its bytes in order).
// On failure detail holds the text that names what went wrong (may be empty).
int wm_decode(ByteSource &src, std::vector<uint8_t> &out, int length, int itemSize, int kind,
              std::string &detail);

// Reads one temperature controller reply of the kind; text gets the reply's text
// (at most TEMP_STR_MAX_LEN - 1 characters).  sendEE sends the error-code request
// after a NAK; it may be empty (the request is then counted as failed).
int temp_decode(ByteSource &src, int kind, std::string &text,
                const std::function<bool(std::span<const uint8_t>)> &sendEE);

// Builds the request frame for text of the kind (TEMP_WRITE or TEMP_READ).
std::vector<uint8_t> temp_frame(std::string_view text, int kind);

// Reads the LLC instrument's reply to command for instrument type 1 or 2; value gets
// the reply's value (0 when it has none).
int vane_decode(ByteSource &src, int type, std::string_view command, int &value);

} // namespace qx::serial
