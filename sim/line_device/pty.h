// The master side of a pseudo-terminal: the device end of an emulated serial line.
// The library opens the slave path as its serial port.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qx::sim {

// The flow-control and parity-check flags the line holds right now, as the kernel
// keeps them (a pseudo-terminal keeps what it is given even though it ignores it).
struct LineFlags {
    bool ixon = false;
    bool ixoff = false;
    bool inpck = false;
    bool crtscts = false;
};

class Pty {
  public:
    Pty(); // throws std::runtime_error when no pty can be had
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    const std::string &slave_path() const { return slave_path_; }
    int master_fd() const { return master_; }

    // Writes all bytes (blocking); false when the line is gone.
    bool write(const void *data, std::size_t n);
    bool write(const std::vector<unsigned char> &bytes) { return write(bytes.data(), bytes.size()); }
    // Waits up to timeout_ms (real time; negative: no limit) for bytes and returns
    // what arrived (empty on time-out).
    std::vector<unsigned char> read_some(int timeout_ms);
    // Reads what is there once poll() has said there is something.
    std::vector<unsigned char> read_ready();
    // Reads until n bytes or timeout_ms of silence.
    std::vector<unsigned char> read_exactly(std::size_t n, int timeout_ms);
    LineFlags line_flags() const;
    // Hangs the line up: the master is closed, the slave sees end of line.
    void hang_up();

  private:
    int master_ = -1;
    int slave_keep_ = -1; // keeps the line up while no client has the slave open
    std::string slave_path_;
};

} // namespace qx::sim
