// Where a reply's bytes come from: a serial port for the library, memory for the
// fuzzers and the decoders' tests.  Every serial device decoder reads through one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "qx/serial.h"

namespace qx::serial {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The reply's first byte, which may be long in coming.
    virtual bool first(uint8_t &b) = 0;
    // Exactly n bytes, or false.
    virtual bool read(uint8_t *p, int n) = 0;
    // A whole board frame has arrived: its count byte and the n bytes after it.
    virtual void received(uint8_t count, const uint8_t *body, int n)
    {
        (void)count;
        (void)body;
        (void)n;
    }
};

// A ByteSource over a serial port.  The first byte gets its own time-out (seconds; 10
// when less than 1), after which the port's own read time-out is restored.
class PortSource : public ByteSource {
  public:
    enum class Ahead { off, on };
    // With Ahead::on, a one-byte read takes every byte that has already arrived in one
    // system call (for replies read byte by byte); the source must then read the reply
    // to its end, as bytes taken ahead go with it.
    PortSource(qx_handle_t port, int firstTimeoutSeconds, Ahead ahead = Ahead::on)
        : port_(port), first_(firstTimeoutSeconds), ahead_on_(ahead == Ahead::on)
    {
    }
    bool first(uint8_t &b) override;
    bool read(uint8_t *p, int n) override;
    // False when the port's time-out could not be read or set for the first byte.
    bool timeout_ok() const { return timeoutOk_; }
    // Bytes of the last read that had not come when it failed (0 after a good one).
    int missing() const { return missing_; }

  protected:
    qx_handle_t port() const { return port_; }

  private:
    qx_handle_t port_;
    int first_;
    bool ahead_on_;
    bool timeoutOk_ = true;
    int missing_ = 0;
    uint8_t ahead_[64];
    int aheadLen_ = 0, aheadAt_ = 0;
};

// Decoders hand their messages back to the caller (built with qx::format), which
// prints them (or, in a fuzzer or test, need not).

// Prints a decoder's detail through the message sink, each line its own message.
void print_detail(const std::string &detail);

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

} // namespace qx::serial
