// Serial ports through the communications API: \\.\COMn opened exclusively, the
// line set with a DCB, time-outs with COMMTIMEOUTS (whose meaning the library's
// time-out record shares), line errors from ClearCommError.
#include "platform/serial_port.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/win32/api.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

struct PortRecord {
    sio_state_t state{};
    sio_timeouts_t timeouts{};
    DWORD latched_errors = 0; // errors ClearCommError reported and no caller has seen
};

std::mutex ports_lock;
std::map<HANDLE, PortRecord> ports;
// Kept apart from the records, which every read and write copies.
std::map<HANDLE, std::string> port_names;

HANDLE handle_of(sio_handle_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

std::optional<PortRecord> record_of(sio_handle_t h)
{
    std::lock_guard lock(ports_lock);
    auto it = ports.find(handle_of(h));
    if (it == ports.end())
        return std::nullopt;
    return it->second;
}

// Reads the line status, keeping the errors it reports for serial_status.
bool comm_status(sio_handle_t h, COMSTAT &stat)
{
    DWORD errors = 0;
    if (!win32::api().clear_comm_error(handle_of(h), &errors, &stat))
        return false;
    std::lock_guard lock(ports_lock);
    auto it = ports.find(handle_of(h));
    if (it == ports.end())
        return false;
    it->second.latched_errors |= errors;
    return true;
}

void to_dcb(const sio_state_t &s, DCB &d)
{
    d.BaudRate = s.BaudRate;
    d.ByteSize = s.ByteSize;
    d.Parity = s.Parity;
    d.fParity = s.fParity ? 1 : 0;
    d.StopBits = s.StopBits;
    d.fBinary = 1;
    d.fOutX = s.fOutX ? 1 : 0;
    d.fInX = s.fInX ? 1 : 0;
    d.fOutxCtsFlow = s.fOutxCtsFlow ? 1 : 0;
    d.fOutxDsrFlow = 0;
    d.fDsrSensitivity = 0;
    d.fAbortOnError = s.fAbortOnError ? 1 : 0;
    d.fDtrControl = s.fDtrControl & 3;
    d.fRtsControl = s.fRtsControl & 3;
    d.XonChar = s.XonChar;
    d.XoffChar = s.XoffChar;
    d.XonLim = s.XonLim;
    d.XoffLim = s.XoffLim;
    d.fNull = 0;
    d.fErrorChar = 0;
}

// COMMTIMEOUTS as the driver gets them.  Under a simulated clock a time-out longer
// than the clock's real grace period is cut to it: the rest passes on that clock.
COMMTIMEOUTS driver_timeouts(const sio_timeouts_t &t, std::size_t read_count)
{
    COMMTIMEOUTS c{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                   t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
    const auto grace = clock().real_grace();
    if (grace == std::chrono::milliseconds::max())
        return c;
    const DWORD g = static_cast<DWORD>(std::min<long long>(grace.count(), MAXDWORD - 1));
    const unsigned long long read_total =
        static_cast<unsigned long long>(t.ReadTotalTimeoutMultiplier) * read_count +
        t.ReadTotalTimeoutConstant;
    const bool immediate = t.ReadIntervalTimeout == MAXDWORD && read_total == 0;
    if (!immediate) {
        // No total limit means waiting for the bytes: keep waiting in grace-sized
        // slices is the caller's choice, not ours, so only a finite total is cut.
        if (read_total != 0) {
            c.ReadTotalTimeoutMultiplier = 0;
            c.ReadTotalTimeoutConstant = static_cast<DWORD>(std::min<unsigned long long>(read_total, g));
        }
        if (c.ReadIntervalTimeout != 0 && c.ReadIntervalTimeout != MAXDWORD)
            c.ReadIntervalTimeout = std::min(c.ReadIntervalTimeout, g);
    }
    c.WriteTotalTimeoutMultiplier = 0;
    c.WriteTotalTimeoutConstant =
        t.WriteTotalTimeoutConstant == 0 && t.WriteTotalTimeoutMultiplier == 0 ? 0 : g;
    return c;
}

} // namespace

std::string serial_device_path(std::string_view name)
{
    std::string_view n = name;
    if (n.starts_with("\\\\.\\"))
        n.remove_prefix(4);
    if (n.size() > 3 && (n.substr(0, 3) == "COM" || n.substr(0, 3) == "com")) {
        int number = 0;
        bool digits = true;
        for (char c : n.substr(3)) {
            if (c < '0' || c > '9' || number > 999) {
                digits = false;
                break;
            }
            number = number * 10 + (c - '0');
        }
        if (digits && number >= 1) {
            // A port can still be mapped elsewhere for a session (QX_COMn), as on
            // every other platform; unmapped, COMn is the system's own device.
            std::string var = "QX_COM" + std::to_string(number);
            wchar_t mapped[1024];
            DWORD got = GetEnvironmentVariableW(win32::to_wide(var).c_str(), mapped, 1024);
            if (got > 0 && got < 1024)
                return win32::to_utf8(std::wstring_view(mapped, got));
            return "\\\\.\\COM" + std::to_string(number);
        }
    }
    return std::string(name);
}

sio_handle_t serial_open(std::string_view name)
{
    const std::string path = serial_device_path(name);
    HANDLE h = win32::api().create_file(win32::to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return QX_INVALID_HANDLE;
    DCB d{};
    d.DCBlength = sizeof d;
    if (win32::api().get_file_type(h) != FILE_TYPE_CHAR || !win32::api().get_comm_state(h, &d)) {
        DWORD e = GetLastError();
        win32::api().close_handle(h);
        SetLastError(e != 0 ? e : ERROR_INVALID_HANDLE);
        return QX_INVALID_HANDLE;
    }
    PortRecord rec;
    rec.state.BaudRate = d.BaudRate != 0 ? d.BaudRate : 9600;
    rec.state.ByteSize = 8;
    rec.state.fBinary = 1;
    rec.state.StopBits = SIO_ONESTOPBIT;
    rec.state.XonChar = 0x11;
    rec.state.XoffChar = 0x13;
    rec.state.fDtrControl = SIO_DTR_CONTROL_ENABLE;
    rec.state.fRtsControl = SIO_RTS_CONTROL_ENABLE;
    // A raw 8N1 line without handshakes, as on every platform.
    to_dcb(rec.state, d);
    (void)win32::api().set_comm_state(h, &d);
    COMMTIMEOUTS none{};
    (void)win32::api().set_comm_timeouts(h, &none);
    {
        std::lock_guard lock(ports_lock);
        ports[h] = rec;
        port_names[h] = path;
    }
    return reinterpret_cast<sio_handle_t>(h);
}

std::string serial_port_name(sio_handle_t h)
{
    std::lock_guard lock(ports_lock);
    auto it = port_names.find(handle_of(h));
    return it == port_names.end() ? std::string() : it->second;
}

bool serial_close(sio_handle_t h)
{
    {
        std::lock_guard lock(ports_lock);
        if (ports.erase(handle_of(h)) == 0)
            return false;
        port_names.erase(handle_of(h));
    }
    return win32::api().close_handle(handle_of(h)) != 0;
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
    if (!record_of(h))
        return false;
    if (s.BaudRate == 0 || s.ByteSize < 5 || s.ByteSize > 8 || s.Parity > 2 || s.StopBits > SIO_TWOSTOPBITS)
        return false;
    DCB d{};
    d.DCBlength = sizeof d;
    if (!win32::api().get_comm_state(handle_of(h), &d))
        return false;
    to_dcb(s, d);
    if (!win32::api().set_comm_state(handle_of(h), &d))
        return false;
    std::lock_guard lock(ports_lock);
    auto it = ports.find(handle_of(h));
    if (it == ports.end())
        return false;
    it->second.state = s;
    return true;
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
    auto it = ports.find(handle_of(h));
    if (it == ports.end())
        return false;
    it->second.timeouts = timeouts;
    return true;
}

bool serial_set_dtr(sio_handle_t h, bool on)
{
    return win32::api().escape_comm_function(handle_of(h), on ? SETDTR : CLRDTR) != 0;
}

bool serial_write(sio_handle_t h, const void *data, std::size_t count, std::size_t &written)
{
    written = 0;
    auto rec = record_of(h);
    if (!rec)
        return false;
    COMMTIMEOUTS c = driver_timeouts(rec->timeouts, 0);
    if (!win32::api().set_comm_timeouts(handle_of(h), &c))
        return false;
    const auto *p = static_cast<const unsigned char *>(data);
    while (written < count) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - written, 1u << 20));
        if (!win32::api().write_file(handle_of(h), p + written, chunk, &n, nullptr))
            return false;
        written += n;
        if (n < chunk) {
            const unsigned long long total =
                static_cast<unsigned long long>(rec->timeouts.WriteTotalTimeoutMultiplier) * count +
                rec->timeouts.WriteTotalTimeoutConstant;
            const unsigned long long waited =
                static_cast<unsigned long long>(c.WriteTotalTimeoutMultiplier) * count +
                c.WriteTotalTimeoutConstant;
            if (total > waited)
                clock().sleep_for(std::chrono::milliseconds(total));
            return false;
        }
    }
    return true;
}

bool serial_read(sio_handle_t h, void *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    auto rec = record_of(h);
    if (!rec)
        return false;
    const sio_timeouts_t &t = rec->timeouts;
    COMMTIMEOUTS c = driver_timeouts(t, count);
    if (!win32::api().set_comm_timeouts(handle_of(h), &c))
        return false;
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    if (!win32::api().read_file(handle_of(h), buffer, want, &n, nullptr)) {
        COMSTAT stat{};
        (void)comm_status(h, stat);
        return false;
    }
    got = n;
    if (got < count) {
        // Timed out: on a simulated clock the part of the time-out the driver did not
        // wait for real passes there.
        const unsigned long long total =
            static_cast<unsigned long long>(t.ReadTotalTimeoutMultiplier) * count +
            t.ReadTotalTimeoutConstant;
        const unsigned long long waited =
            static_cast<unsigned long long>(c.ReadTotalTimeoutMultiplier) * count +
            c.ReadTotalTimeoutConstant;
        if (got == 0 && total > waited)
            clock().sleep_for(std::chrono::milliseconds(total));
    }
    return true;
}

bool serial_status(sio_handle_t h, SerialStatus &status)
{
    COMSTAT stat{};
    if (!comm_status(h, stat))
        return false;
    std::lock_guard lock(ports_lock);
    auto it = ports.find(handle_of(h));
    if (it == ports.end())
        return false;
    status.inQueue = stat.cbInQue;
    status.outQueue = stat.cbOutQue;
    status.errors = it->second.latched_errors;
    it->second.latched_errors = 0;
    return true;
}

bool serial_clear_errors(sio_handle_t h)
{
    COMSTAT stat{};
    if (!comm_status(h, stat))
        return false;
    std::lock_guard lock(ports_lock);
    auto it = ports.find(handle_of(h));
    if (it == ports.end())
        return false;
    it->second.latched_errors = 0;
    return true;
}

bool serial_output_count(sio_handle_t h, std::size_t &count)
{
    COMSTAT stat{};
    if (!comm_status(h, stat))
        return false;
    count = stat.cbOutQue;
    return true;
}

bool serial_purge(sio_handle_t h)
{
    return win32::api().purge_comm(handle_of(h),
                                   PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR) != 0;
}

} // namespace qx::platform
