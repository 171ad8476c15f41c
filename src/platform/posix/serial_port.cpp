// Serial ports on termios.  The line driver holds no time-outs, no XON/XOFF limits
// and no DTR policy, so every open port has a record here with its full settings;
// reads and writes implement the time-outs with poll().
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"

namespace qx::platform {
namespace {

struct PortRecord {
    sio_state_t state{};
    sio_timeouts_t timeouts{};
};

std::mutex ports_lock;
std::map<int, PortRecord> ports;
// Kept apart from the records, which every read and write copies.
std::map<int, std::string> port_names;

// What the line delivered beyond what a read asked for, kept for the next reads, as a
// driver's input queue keeps it: a reader that takes a reply a byte at a time costs a
// system call a chunk, not a byte.  The input count includes it; a purge or a close
// drops it.  Under ports_lock.
struct RxBuffer {
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
};
std::map<int, RxBuffer> rx_buffers;

// Closes the ports still open when the library is unloaded (or the process ends):
// the records that hold their handles are plain C data, and a link the host never
// closed (the board link an XRTV power-off keeps) must not outlive the library as a
// descriptor nobody can close.  Defined after the maps, so destroyed before them; the
// library's threads are stopped before any namespace-scope object goes.
struct ClosePortsAtUnload {
    ClosePortsAtUnload() = default;
    ClosePortsAtUnload(const ClosePortsAtUnload &) = delete;
    ClosePortsAtUnload &operator=(const ClosePortsAtUnload &) = delete;
    ~ClosePortsAtUnload()
    {
        std::lock_guard lock(ports_lock);
        for (const auto &[fd, record] : ports) {
            (void)record;
            (void)::ioctl(fd, TIOCNXCL);
            (void)::close(fd);
        }
        ports.clear();
        port_names.clear();
        rx_buffers.clear();
    }
};
ClosePortsAtUnload close_ports_at_unload;

// Moves up to n buffered bytes of fd to p; gives how many.  Under ports_lock.
std::size_t take_buffered(int fd, unsigned char *p, std::size_t n)
{
    auto it = rx_buffers.find(fd);
    if (it == rx_buffers.end())
        return 0;
    RxBuffer &b = it->second;
    const std::size_t k = std::min(n, b.bytes.size() - b.at);
    if (k > 0)
        std::memcpy(p, b.bytes.data() + b.at, k);
    b.at += k;
    if (b.at == b.bytes.size())
        rx_buffers.erase(it);
    return k;
}

std::size_t buffered_count(int fd)
{
    std::lock_guard lock(ports_lock);
    auto it = rx_buffers.find(fd);
    return it == rx_buffers.end() ? 0 : it->second.bytes.size() - it->second.at;
}

std::optional<PortRecord> record_of(sio_handle_t h)
{
    std::lock_guard lock(ports_lock);
    auto it = ports.find(static_cast<int>(h));
    if (it == ports.end())
        return std::nullopt;
    return it->second;
}

struct BaudEntry {
    std::uint32_t rate;
    speed_t speed;
};
constexpr BaudEntry baud_table[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

std::optional<speed_t> speed_of(std::uint32_t rate)
{
    for (const auto &e : baud_table)
        if (e.rate == rate)
            return e.speed;
    return std::nullopt;
}

long long now()
{
    return now_ms();
}

// A pseudo-terminal has no line: the kernel keeps it at 8 bits without parity and,
// given parity bits, drops PARENB but keeps PARODD and then refuses every later
// change.  Such a line gets 8N and keeps the requested values in its record only.
bool is_pseudo_terminal(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// Waits until fd is ready for events or timeout_ms (negative: no limit) has passed on
// the qx clock.  Under a simulated clock the time-out passes on that clock once
// nothing more can come before it moves: when the simulated devices of this process
// (SimParty) all wait and the line is still quiet, or, without such devices, after a
// short real grace period for the other side.  So a silent device costs tests no real
// seconds, and a busy machine cannot make a device that answers look silent.
// Returns the poll events seen, 0 on time-out or error.
int wait_fd(int fd, short events, long long timeout_ms)
{
    pollfd p{fd, events, 0};
    if (const auto grace = clock().real_grace(); grace != std::chrono::milliseconds::max()) {
        const long long grace_ms = grace.count();
        // A thread of the simulation that waits here waits for the line.
        const std::function<bool()> ready = [fd, events] {
            pollfd q{fd, events, 0};
            return ::poll(&q, 1, 0) > 0;
        };
        ClockWait cw(ready, timeout_ms, ClockWait::For::device);
        // However busy a device stays, a wait for it ends after this much real time.
        constexpr auto longest = std::chrono::seconds(60);
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            // The parties are asked before the line is looked at: a device that
            // answered before it went back to waiting has its answer seen below.
            const ClockWait::Next next = timeout_ms == 0 ? ClockWait::Next::time_out : cw.next();
            long long slice = timeout_ms < 0 ? grace_ms : std::min(timeout_ms, grace_ms);
            if (next != ClockWait::Next::grace)
                slice = next == ClockWait::Next::time_out ? 0 : std::min(slice, 2LL);
            int r = ::poll(&p, 1, static_cast<int>(slice));
            if (r > 0)
                return p.revents;
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return 0;
            if (next == ClockWait::Next::keep && std::chrono::steady_clock::now() - start < longest)
                continue; // a device is still at work, or another wait's time comes first
            if (timeout_ms >= 0) {
                cw.pass();
                return 0;
            }
            if (next == ClockWait::Next::time_out || next == ClockWait::Next::keep)
                (void)::poll(&p, 1, static_cast<int>(grace_ms)); // no limit: look again later
        }
    }
    long long deadline = timeout_ms < 0 ? 0 : now() + timeout_ms;
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            long long left = deadline - now();
            if (left < 0)
                left = 0;
            wait = static_cast<int>(left);
        }
        int r = ::poll(&p, 1, wait);
        if (r > 0)
            return p.revents & (events | POLLHUP | POLLERR);
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return 0;
    }
}

} // namespace

std::string serial_device_path(std::string_view name)
{
    if (const int number = com_port_number(name); number >= 1) {
        std::string var = "QX_COM" + std::to_string(number);
        if (const char *mapped = secure_getenv(var.c_str()); mapped && *mapped)
            return mapped;
        return "/dev/ttyS" + std::to_string(number - 1);
    }
    return std::string(name);
}

sio_handle_t serial_open(std::string_view name)
{
    std::string path = serial_device_path(name);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // No sharing: a second open of the device fails while we hold it.
    (void)::ioctl(fd, TIOCEXCL);
    ::cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    (void)::tcsetattr(fd, TCSANOW, &t);

    PortRecord rec;
    speed_t sp = ::cfgetospeed(&t);
    rec.state.BaudRate = 9600;
    for (const auto &e : baud_table)
        if (e.speed == sp)
            rec.state.BaudRate = e.rate;
    rec.state.ByteSize = 8;
    rec.state.fBinary = 1;
    rec.state.StopBits = SIO_ONESTOPBIT;
    rec.state.XonChar = 0x11;
    rec.state.XoffChar = 0x13;
    rec.state.fDtrControl = SIO_DTR_CONTROL_ENABLE;
    rec.state.fRtsControl = SIO_RTS_CONTROL_ENABLE;
    {
        std::lock_guard lock(ports_lock);
        ports[fd] = rec;
        port_names[fd] = path;
        rx_buffers.erase(fd);
    }
    return static_cast<sio_handle_t>(fd);
}

bool serial_watch_input(sio_handle_t h, bool /*on*/)
{
    return record_of(h).has_value();
}

bool serial_set_queues(sio_handle_t h, std::size_t /*input*/, std::size_t /*output*/)
{
    return record_of(h).has_value();
}

std::string serial_port_name(sio_handle_t h)
{
    std::lock_guard lock(ports_lock);
    auto it = port_names.find(static_cast<int>(h));
    return it == port_names.end() ? std::string() : it->second;
}

bool serial_close(sio_handle_t h)
{
    {
        std::lock_guard lock(ports_lock);
        if (ports.erase(static_cast<int>(h)) == 0)
            return false;
        port_names.erase(static_cast<int>(h));
        rx_buffers.erase(static_cast<int>(h));
    }
    (void)::ioctl(static_cast<int>(h), TIOCNXCL);
    return ::close(static_cast<int>(h)) == 0;
}

bool serial_get_state(sio_handle_t h, sio_state_t &state)
{
    auto rec = record_of(h);
    if (!rec)
        return false;
    state = rec->state;
    return true;
}

bool serial_set_state(sio_handle_t h, const sio_state_t &s)
{
    int fd = static_cast<int>(h);
    if (!record_of(h))
        return false;
    auto speed = speed_of(s.BaudRate);
    if (!speed || s.ByteSize < 5 || s.ByteSize > 8 || s.Parity > 2 || s.StopBits == SIO_ONE5STOPBITS ||
        s.StopBits > SIO_TWOSTOPBITS)
        return false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, *speed);
    ::cfsetospeed(&t, *speed);
    t.c_cflag &= ~CSIZE;
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[s.ByteSize - 5];
    t.c_cflag &= ~(PARENB | PARODD);
    if (s.Parity == 1)
        t.c_cflag |= PARENB | PARODD;
    else if (s.Parity == 2)
        t.c_cflag |= PARENB;
    // cfmakeraw keeps the input flags it does not know as raw-mode concerns (IXOFF
    // and INPCK among them): every flag the record owns starts cleared.
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (s.Parity != 0 && s.fParity)
        t.c_iflag |= INPCK;
    if (s.StopBits == SIO_TWOSTOPBITS)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    if (s.fOutX)
        t.c_iflag |= IXON;
    if (s.fInX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(s.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.XoffChar);
    // The line driver has one hardware handshake: RTS lowered when input backs up and
    // output held for CTS go together.  It is taken only when the record asks for CTS
    // output flow; an RTS handshake without it keeps RTS raised instead, so a device
    // or cable that never asserts CTS cannot stall every write.
    const bool cts_flow = s.fOutxCtsFlow != 0;
    if (cts_flow)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    if (is_pseudo_terminal(fd)) {
        t.c_cflag &= ~(CSIZE | PARENB | PARODD);
        t.c_cflag |= CS8;
        t.c_iflag &= ~INPCK;
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    if (!cts_flow) {
        // A line without modem lines (a pseudo-terminal) refuses this; nothing is lost.
        int bits = TIOCM_RTS;
        (void)::ioctl(fd, s.fRtsControl == SIO_RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &bits);
    }
    std::lock_guard lock(ports_lock);
    auto it = ports.find(fd);
    if (it == ports.end())
        return false;
    it->second.state = s;
    return true;
}

StateEdit serial_edit_state(sio_handle_t h, const std::function<bool(sio_state_t &)> &change)
{
    sio_state_t s{};
    if (!serial_get_state(h, s))
        return StateEdit::not_read;
    if (!change(s))
        return StateEdit::left;
    return serial_set_state(h, s) ? StateEdit::written : StateEdit::not_written;
}

bool serial_get_timeouts(sio_handle_t h, sio_timeouts_t &timeouts)
{
    auto rec = record_of(h);
    if (!rec)
        return false;
    timeouts = rec->timeouts;
    return true;
}

bool serial_set_timeouts(sio_handle_t h, const sio_timeouts_t &timeouts)
{
    std::lock_guard lock(ports_lock);
    auto it = ports.find(static_cast<int>(h));
    if (it == ports.end())
        return false;
    it->second.timeouts = timeouts;
    return true;
}

bool serial_set_dtr(sio_handle_t h, bool on)
{
    int bits = TIOCM_DTR;
    return ::ioctl(static_cast<int>(h), on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool serial_write(sio_handle_t h, const void *data, std::size_t count, std::size_t &written)
{
    written = 0;
    int fd = static_cast<int>(h);
    sio_timeouts_t to{};
    if (auto rec = record_of(h))
        to = rec->timeouts;
    long long total = static_cast<long long>(to.WriteTotalTimeoutMultiplier) * static_cast<long long>(count) +
                      to.WriteTotalTimeoutConstant;
    long long deadline = now() + total;
    const auto *p = static_cast<const unsigned char *>(data);
    while (written < count) {
        ssize_t n = ::write(fd, p + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        long long left = total == 0 ? -1 : deadline - now();
        if (total != 0 && left <= 0)
            return false;
        if (wait_fd(fd, POLLOUT, left) == 0)
            return false;
    }
    return true;
}

bool serial_read(sio_handle_t h, void *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    int fd = static_cast<int>(h);
    sio_timeouts_t to{};
    auto *p = static_cast<unsigned char *>(buffer);
    {
        std::lock_guard lock(ports_lock);
        if (auto it = ports.find(fd); it != ports.end())
            to = it->second.timeouts;
        got = take_buffered(fd, p, count);
    }
    if (got == count)
        return true;
    long long total = static_cast<long long>(to.ReadTotalTimeoutMultiplier) * static_cast<long long>(count) +
                      to.ReadTotalTimeoutConstant;
    const long long interval = to.ReadIntervalTimeout;
    // An interval of all ones with no total: return at once with what is there.
    const bool immediate = to.ReadIntervalTimeout == 0xFFFFFFFFu && total == 0;
    const long long deadline = now() + total;
    bool hung_up = false;
    unsigned char chunk[256];
    while (got < count) {
        // A short read takes what the line holds into a chunk and keeps the rest.
        const bool direct = count - got >= sizeof chunk;
        ssize_t n = direct ? ::read(fd, p + got, count - got) : ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            if (direct) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            const std::size_t use = std::min(static_cast<std::size_t>(n), count - got);
            std::memcpy(p + got, chunk, use);
            got += use;
            if (use < static_cast<std::size_t>(n)) {
                std::lock_guard lock(ports_lock);
                RxBuffer &b = rx_buffers[fd];
                b.bytes.insert(b.bytes.end(), chunk + use, chunk + n);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // A raw tty reads 0 both when nothing is there and when the line is gone;
        // the wait before tells which: a hung-up line is an error of the device.
        if (hung_up)
            return false;
        if (immediate)
            return true;
        long long wait = -1;
        if (total != 0) {
            wait = deadline - now();
            if (wait <= 0)
                return true;
        }
        if (got > 0 && interval != 0)
            wait = wait < 0 ? interval : std::min(wait, interval);
        const int seen = wait_fd(fd, POLLIN, wait);
        if (seen == 0)
            return true;
        hung_up = (seen & (POLLHUP | POLLERR)) != 0;
    }
    return true;
}

bool serial_status(sio_handle_t h, SerialStatus &status)
{
    int fd = static_cast<int>(h);
    int in = 0;
    int out = 0;
    if (::ioctl(fd, FIONREAD, &in) != 0)
        return false;
    if (::ioctl(fd, TIOCOUTQ, &out) != 0)
        out = 0;
    status.inQueue = (in > 0 ? static_cast<std::size_t>(in) : 0) + buffered_count(fd);
    status.outQueue = out > 0 ? static_cast<std::size_t>(out) : 0;
    status.errors = 0;
    return true;
}

bool serial_clear_errors(sio_handle_t h)
{
    return record_of(h).has_value();
}

bool serial_purge(sio_handle_t h)
{
    {
        std::lock_guard lock(ports_lock);
        rx_buffers.erase(static_cast<int>(h));
    }
    return ::tcflush(static_cast<int>(h), TCIOFLUSH) == 0;
}

} // namespace qx::platform
