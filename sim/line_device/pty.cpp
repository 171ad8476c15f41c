/*
 * Opens a pseudo-terminal pair, sets the slave to raw mode and keeps a slave descriptor open for
 * the object's whole life, then serves the device end through the master descriptor. Writes loop
 * until every byte is out. Reads either wait with poll, read once when poll has already reported
 * data, or gather batches until enough bytes arrive. hang_up closes both descriptors and marks
 * them -1, so every later call sees a gone line and the destructor closes nothing twice.
 */
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qx::sim {

Pty::Pty()
{
    // Any one of the three setup steps failing throws, so a constructed Pty always has a usable
    // master.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const char *name = ::ptsname(master_);
    if (!name)
        throw std::runtime_error("no pseudo-terminal name");
    slave_path_ = name;
    // The slave's path is recorded before opening it, so slave_path() is set even though only this
    // descriptor's termios is changed below.
    slave_keep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keep_ < 0)
        throw std::runtime_error("cannot open pseudo-terminal slave");
    // cfmakeraw turns off echo, line editing and character translation, so bytes pass between the
    // two ends unchanged.
    termios t{};
    ::tcgetattr(slave_keep_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_keep_, TCSANOW, &t);
}

Pty::~Pty()
{
    if (slave_keep_ >= 0)
        ::close(slave_keep_);
    if (master_ >= 0)
        ::close(master_);
}

LineFlags Pty::line_flags() const
{
    termios t{};
    // Reads the slave's termios while it is held, else the master's; if tcgetattr fails, every
    // flag comes back false.
    if (::tcgetattr(slave_keep_ >= 0 ? slave_keep_ : master_, &t) != 0)
        return {};
    return {(t.c_iflag & IXON) != 0, (t.c_iflag & IXOFF) != 0, (t.c_iflag & INPCK) != 0,
            (t.c_cflag & CRTSCTS) != 0};
}

bool Pty::write(const void *data, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
        if (master_ < 0)
            return false;
        ssize_t w = ::write(master_, p, n);
        // A signal that interrupts the write retries it; a zero or failed write ends the loop with
        // false.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::vector<unsigned char> Pty::read_some(int timeout_ms)
{
    std::vector<unsigned char> out;
    if (master_ < 0)
        return out;
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    // A time-out, a poll error, or an event without POLLIN (such as a hang-up) all give an empty
    // result.
    if (r <= 0 || !(p.revents & POLLIN))
        return out;
    unsigned char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0)
        out.assign(buf, buf + n);
    return out;
}

std::vector<unsigned char> Pty::read_ready()
{
    std::vector<unsigned char> out;
    unsigned char buf[4096];
    // With nothing readable this read blocks, so it is called only after poll has reported POLLIN.
    ssize_t n = master_ >= 0 ? ::read(master_, buf, sizeof buf) : -1;
    if (n > 0)
        out.assign(buf, buf + n);
    return out;
}

std::vector<unsigned char> Pty::read_exactly(std::size_t n, int timeout_ms)
{
    std::vector<unsigned char> out;
    // Each batch can hold up to 4096 bytes, so the result can exceed n; it falls short of n when a
    // wait of timeout_ms brings nothing.
    while (out.size() < n) {
        auto more = read_some(timeout_ms);
        if (more.empty())
            break;
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

void Pty::hang_up()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
    if (slave_keep_ >= 0)
        ::close(slave_keep_);
    slave_keep_ = -1;
}

} // namespace qx::sim
