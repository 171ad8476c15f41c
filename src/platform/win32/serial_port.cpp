// Serial ports through the communications API: \\.\COMn opened exclusively, the
// line set with a DCB, time-outs with COMMTIMEOUTS (whose meaning the library's
// time-out record shares), line errors from ClearCommError.  The driver keeps the
// settings: every change reads its DCB, changes the named fields and writes it back,
// and every read of the settings asks the driver, so a handle the host opened itself
// works as well as one opened here.
#include "platform/serial_port.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/win32/api.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

std::mutex ports_lock;
// Line errors ClearCommError reported and no caller has seen, by port.
std::map<HANDLE, DWORD> latched_errors;
// The device paths of the ports opened here (for the transfer trace).
std::map<HANDLE, std::string> port_names;

HANDLE handle_of(sio_handle_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

win32::Api &os()
{
    return win32::api();
}

// Closes the ports still open when the library is unloaded (or the process ends):
// the records that hold their handles are plain C data, and a link the host never
// closed must not outlive the library as a handle nobody can close.  Defined after
// the maps, so destroyed before them.
struct ClosePortsAtUnload {
    ClosePortsAtUnload() = default;
    ClosePortsAtUnload(const ClosePortsAtUnload &) = delete;
    ClosePortsAtUnload &operator=(const ClosePortsAtUnload &) = delete;
    ~ClosePortsAtUnload()
    {
        std::lock_guard lock(ports_lock);
        for (const auto &[h, name] : port_names) {
            (void)name;
            (void)os().close_handle(h); // the table is plain data: still in force
        }
        port_names.clear();
        latched_errors.clear();
    }
};
ClosePortsAtUnload close_ports_at_unload;

// Reads the line status, keeping the errors it reports for serial_status.
bool comm_status(sio_handle_t h, COMSTAT &stat)
{
    DWORD errors = 0;
    if (!os().clear_comm_error(handle_of(h), &errors, &stat))
        return false;
    std::lock_guard lock(ports_lock);
    if (errors != 0)
        latched_errors[handle_of(h)] |= errors;
    return true;
}

bool read_dcb(sio_handle_t h, DCB &d)
{
    d = DCB{};
    d.DCBlength = sizeof d;
    return os().get_comm_state(handle_of(h), &d) != 0;
}

void from_dcb(const DCB &d, sio_state_t &s)
{
    s = sio_state_t{};
    s.BaudRate = d.BaudRate;
    s.ByteSize = d.ByteSize;
    s.Parity = d.Parity;
    s.fParity = static_cast<uint8_t>(d.fParity);
    s.StopBits = d.StopBits;
    s.fBinary = static_cast<uint8_t>(d.fBinary);
    s.fOutX = static_cast<uint8_t>(d.fOutX);
    s.fInX = static_cast<uint8_t>(d.fInX);
    s.fOutxCtsFlow = static_cast<uint8_t>(d.fOutxCtsFlow);
    s.fAbortOnError = static_cast<uint8_t>(d.fAbortOnError);
    s.fDtrControl = static_cast<uint8_t>(d.fDtrControl);
    s.fRtsControl = static_cast<uint8_t>(d.fRtsControl);
    s.XonChar = d.XonChar;
    s.XoffChar = d.XoffChar;
    s.XonLim = d.XonLim;
    s.XoffLim = d.XoffLim;
}

// The fields the record names; every other field keeps the driver's value.
void to_dcb(const sio_state_t &s, DCB &d)
{
    d.BaudRate = s.BaudRate;
    d.ByteSize = s.ByteSize;
    d.Parity = s.Parity;
    d.fParity = s.fParity ? 1 : 0;
    d.StopBits = s.StopBits;
    d.fBinary = s.fBinary ? 1 : 0;
    d.fOutX = s.fOutX ? 1 : 0;
    d.fInX = s.fInX ? 1 : 0;
    d.fOutxCtsFlow = s.fOutxCtsFlow ? 1 : 0;
    d.fAbortOnError = s.fAbortOnError ? 1 : 0;
    d.fDtrControl = s.fDtrControl & 3;
    d.fRtsControl = s.fRtsControl & 3;
    d.XonChar = s.XonChar;
    d.XoffChar = s.XoffChar;
    d.XonLim = s.XonLim;
    d.XoffLim = s.XoffLim;
}

// Under a simulated clock a time-out longer than the clock's real grace period is cut
// to it for the one transfer: the rest passes on that clock.  Nothing to do (and no
// call) with the real clock.
class GraceTimeouts {
  public:
    GraceTimeouts(sio_handle_t h, std::size_t read_count, bool reading) : h_(h)
    {
        const auto grace = clock().real_grace();
        if (grace == std::chrono::milliseconds::max() || !os().get_comm_timeouts(handle_of(h), &asked_))
            return;
        const DWORD g = static_cast<DWORD>(std::min<long long>(grace.count(), MAXDWORD - 1));
        COMMTIMEOUTS c = asked_;
        const unsigned long long read_total =
            static_cast<unsigned long long>(asked_.ReadTotalTimeoutMultiplier) * read_count +
            asked_.ReadTotalTimeoutConstant;
        const bool immediate = asked_.ReadIntervalTimeout == MAXDWORD && read_total == 0;
        if (reading && !immediate) {
            if (read_total != 0) {
                c.ReadTotalTimeoutMultiplier = 0;
                c.ReadTotalTimeoutConstant = static_cast<DWORD>(std::min<unsigned long long>(read_total, g));
            }
            if (c.ReadIntervalTimeout != 0 && c.ReadIntervalTimeout != MAXDWORD)
                c.ReadIntervalTimeout = std::min(c.ReadIntervalTimeout, g);
        }
        c.WriteTotalTimeoutMultiplier = 0;
        c.WriteTotalTimeoutConstant =
            asked_.WriteTotalTimeoutConstant == 0 && asked_.WriteTotalTimeoutMultiplier == 0 ? 0 : g;
        cut_ = os().set_comm_timeouts(handle_of(h), &c) != 0;
        if (cut_)
            waited_ = c;
    }
    ~GraceTimeouts()
    {
        if (cut_)
            (void)os().set_comm_timeouts(handle_of(h_), &asked_);
    }
    GraceTimeouts(const GraceTimeouts &) = delete;
    GraceTimeouts &operator=(const GraceTimeouts &) = delete;

    // After a transfer that timed out: lets the part of the asked time-out the
    // driver did not wait for pass on the simulated clock.
    void pass_rest(unsigned long long asked_total, unsigned long long waited_total) const
    {
        if (cut_ && asked_total > waited_total)
            clock().sleep_for(std::chrono::milliseconds(asked_total));
    }
    const COMMTIMEOUTS &asked() const { return asked_; }
    const COMMTIMEOUTS &waited() const { return waited_; }

  private:
    sio_handle_t h_;
    COMMTIMEOUTS asked_{};
    COMMTIMEOUTS waited_{};
    bool cut_ = false;
};

} // namespace

std::string serial_device_path(std::string_view name)
{
    if (const int number = com_port_number(name); number >= 1) {
        // A port can still be mapped elsewhere for a session (QX_COMn), as on
        // every other platform; unmapped, COMn is the system's own device.
        std::string var = "QX_COM" + std::to_string(number);
        wchar_t mapped[1024];
        DWORD got = GetEnvironmentVariableW(win32::to_wide(var).c_str(), mapped, 1024);
        if (got > 0 && got < 1024)
            return win32::to_narrow(std::wstring_view(mapped, got));
        return "\\\\.\\COM" + std::to_string(number);
    }
    return std::string(name);
}

sio_handle_t serial_open(std::string_view name)
{
    const std::string path = serial_device_path(name);
    HANDLE h = os().create_file(win32::to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return QX_INVALID_HANDLE;
    {
        std::lock_guard lock(ports_lock);
        port_names[h] = path;
        latched_errors.erase(h);
    }
    return reinterpret_cast<sio_handle_t>(h);
}

bool serial_watch_input(sio_handle_t h, bool on)
{
    return os().set_comm_mask(handle_of(h), on ? EV_RXCHAR : 0) != 0;
}

bool serial_set_queues(sio_handle_t h, std::size_t input, std::size_t output)
{
    return os().setup_comm(handle_of(h), static_cast<DWORD>(input), static_cast<DWORD>(output)) != 0;
}

std::string serial_port_name(sio_handle_t h)
{
    std::lock_guard lock(ports_lock);
    auto it = port_names.find(handle_of(h));
    return it == port_names.end() ? std::string() : it->second;
}

bool serial_close(sio_handle_t h)
{
    if (!os().close_handle(handle_of(h)))
        return false;
    std::lock_guard lock(ports_lock);
    port_names.erase(handle_of(h));
    latched_errors.erase(handle_of(h));
    return true;
}

bool serial_get_state(sio_handle_t h, sio_state_t &state)
{
    DCB d;
    if (!read_dcb(h, d))
        return false;
    from_dcb(d, state);
    return true;
}

bool serial_set_state(sio_handle_t h, const sio_state_t &s)
{
    DCB d;
    if (!read_dcb(h, d))
        return false;
    to_dcb(s, d);
    return os().set_comm_state(handle_of(h), &d) != 0;
}

StateEdit serial_edit_state(sio_handle_t h, const std::function<bool(sio_state_t &)> &change)
{
    DCB d;
    if (!read_dcb(h, d))
        return StateEdit::not_read;
    sio_state_t s;
    from_dcb(d, s);
    if (!change(s))
        return StateEdit::left;
    to_dcb(s, d);
    return os().set_comm_state(handle_of(h), &d) != 0 ? StateEdit::written : StateEdit::not_written;
}

bool serial_get_timeouts(sio_handle_t h, sio_timeouts_t &timeouts)
{
    COMMTIMEOUTS c{};
    if (!os().get_comm_timeouts(handle_of(h), &c))
        return false;
    timeouts = {c.ReadIntervalTimeout, c.ReadTotalTimeoutMultiplier, c.ReadTotalTimeoutConstant,
                c.WriteTotalTimeoutMultiplier, c.WriteTotalTimeoutConstant};
    return true;
}

bool serial_set_timeouts(sio_handle_t h, const sio_timeouts_t &t)
{
    COMMTIMEOUTS c{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                   t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
    return os().set_comm_timeouts(handle_of(h), &c) != 0;
}

bool serial_set_dtr(sio_handle_t h, bool on)
{
    return os().escape_comm_function(handle_of(h), on ? SETDTR : CLRDTR) != 0;
}

bool serial_write(sio_handle_t h, const void *data, std::size_t count, std::size_t &written)
{
    written = 0;
    GraceTimeouts grace(h, 0, false);
    const auto *p = static_cast<const unsigned char *>(data);
    while (written < count) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - written, 1u << 20));
        if (!os().write_file(handle_of(h), p + written, chunk, &n, nullptr))
            return false;
        written += n;
        if (n < chunk) {
            const COMMTIMEOUTS &a = grace.asked();
            const COMMTIMEOUTS &w = grace.waited();
            grace.pass_rest(static_cast<unsigned long long>(a.WriteTotalTimeoutMultiplier) * count +
                                a.WriteTotalTimeoutConstant,
                            static_cast<unsigned long long>(w.WriteTotalTimeoutMultiplier) * count +
                                w.WriteTotalTimeoutConstant);
            return false;
        }
    }
    return true;
}

bool serial_read(sio_handle_t h, void *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    GraceTimeouts grace(h, count, true);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    if (!os().read_file(handle_of(h), buffer, want, &n, nullptr))
        return false;
    got = n;
    if (got == 0 && count > 0) {
        // Timed out: on a simulated clock the part of the time-out the driver did not
        // wait for real passes there.
        const COMMTIMEOUTS &a = grace.asked();
        const COMMTIMEOUTS &w = grace.waited();
        grace.pass_rest(static_cast<unsigned long long>(a.ReadTotalTimeoutMultiplier) * count +
                            a.ReadTotalTimeoutConstant,
                        static_cast<unsigned long long>(w.ReadTotalTimeoutMultiplier) * count +
                            w.ReadTotalTimeoutConstant);
    }
    return true;
}

bool serial_status(sio_handle_t h, SerialStatus &status)
{
    COMSTAT stat{};
    if (!comm_status(h, stat))
        return false;
    std::lock_guard lock(ports_lock);
    status.inQueue = stat.cbInQue;
    status.outQueue = stat.cbOutQue;
    auto it = latched_errors.find(handle_of(h));
    status.errors = it == latched_errors.end() ? 0 : it->second;
    if (it != latched_errors.end())
        latched_errors.erase(it);
    return true;
}

bool serial_clear_errors(sio_handle_t h)
{
    COMSTAT stat{};
    if (!comm_status(h, stat))
        return false;
    std::lock_guard lock(ports_lock);
    latched_errors.erase(handle_of(h));
    return true;
}

bool serial_purge(sio_handle_t h)
{
    return os().purge_comm(handle_of(h), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
}

} // namespace qx::platform
