// Records what qx asks of Windows through the Win32 layer's call table, and stands
// for one serial port the test machine lacks (COM77): its driver's DCB, time-outs,
// event mask, queues and line errors are the recorder's, set by the test.  Every
// other handle reaches the system.  One recorder at a time; it puts the system's
// calls back when it goes.
#pragma once

#include <windows.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/win32/api.h"

namespace qx::test {

// The hooks are static functions in the shared call table and reach the live recorder only through
// now_. That is why just one recorder may exist at a time.
class Win32Recorder {
  public:
    static constexpr const char *port_name = "COM77";

    Win32Recorder()
    {
        // now_ is set before any hook is installed, so no hook ever runs with a null now_. Table
        // entries that are not replaced here stay as they were.
        now_ = this;
        auto &t = qx::platform::win32::api();
        t.create_file = create_file;
        t.close_handle = close_handle;
        t.read_file = read_file;
        t.write_file = write_file;
        t.get_comm_state = get_comm_state;
        t.set_comm_state = set_comm_state;
        t.get_comm_timeouts = get_comm_timeouts;
        t.set_comm_timeouts = set_comm_timeouts;
        t.set_comm_mask = set_comm_mask;
        t.setup_comm = setup_comm;
        t.escape_comm_function = escape_comm_function;
        t.purge_comm = purge_comm;
        t.clear_comm_error = clear_comm_error;
        t.create_mutex = create_mutex;
        t.create_process = create_process;
        t.set_error_mode = set_error_mode;
        t.get_volume_information = get_volume_information;
        t.device_io_control = device_io_control;
        // The stored DCB carries its own length, like the one a driver hands back from
        // GetCommState.
        dcb.DCBlength = sizeof dcb;
    }
    ~Win32Recorder()
    {
        // The whole table is reset to system_api(), not to what it held before the recorder came.
        // Clearing now_ makes is_port false for every handle.
        qx::platform::win32::api() = qx::platform::win32::system_api();
        now_ = nullptr;
    }
    // Copying is deleted: port() is this object's address and now_ names a single instance.
    Win32Recorder(const Win32Recorder &) = delete;
    Win32Recorder &operator=(const Win32Recorder &) = delete;

    // The calls so far, one line each; take() also forgets them.
    std::vector<std::string> calls;
    // Swapping with an empty vector hands back the log and leaves calls empty for the next step.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    // The port's driver.
    HANDLE port() const { return reinterpret_cast<HANDLE>(const_cast<Win32Recorder *>(this)); }
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;
    // Set when CreateFile opens the port; cleared only by a CloseHandle that succeeds.
    bool open = false;
    std::deque<unsigned char> input;   // what the line delivers to reads
    std::vector<unsigned char> output; // what was written
    // Independent of output: bytes written never change this count.
    DWORD output_queue = 0;            // cbOutQue every status reports
    DWORD line_errors = 0;             // reported (and cleared) by the next ClearCommError
    // Calls of the port's driver that fail (by the names in the call lines).
    std::vector<std::string> failing;
    // GetVolumeInformation fails with this error (0: the system answers).
    DWORD volume_error = 0;

  private:
    // inline lets this static be defined in the header.
    static inline Win32Recorder *now_ = nullptr;

    static const qx::platform::win32::Api &sys() { return qx::platform::win32::system_api(); }
    // False when no recorder is live, so every handle then goes to the system.
    static bool is_port(HANDLE h) { return now_ != nullptr && h == now_->port(); }
    static void log(const std::string &line) { now_->calls.push_back(line); }
    // A name matches only if it equals a failing entry exactly. SetLastError gives the caller a
    // failure code to read. ReadFile, WriteFile and EscapeCommFunction never consult this list.
    static bool fails(const char *name)
    {
        for (const auto &f : now_->failing)
            if (f == name) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return true;
            }
        return false;
    }
    static std::string utf8(LPCWSTR w)
    {
        if (w == nullptr)
            return "(null)";
        char buf[1024];
        // A length of -1 converts the terminator too, so buf is terminated on success. A name
        // longer than the 1024-byte buffer fails the conversion and is logged as "?".
        const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, nullptr, nullptr);
        return n > 0 ? std::string(buf) : std::string("?");
    }
    static std::string hex(unsigned long v)
    {
        char buf[16];
        // Lower-case hex with a 0x prefix; for example, 255 becomes "0xff".
        std::snprintf(buf, sizeof buf, "0x%lx", v);
        return buf;
    }

    // The DCB fields a write changed, against the driver's settings.
    static std::string dcb_changes(const DCB &before, const DCB &after)
    {
        struct Field {
            const char *name;
            unsigned long (*get)(const DCB &);
        };
        static const Field fields[] = {
            {"BaudRate", [](const DCB &d) -> unsigned long { return d.BaudRate; }},
            {"fBinary", [](const DCB &d) -> unsigned long { return d.fBinary; }},
            {"fParity", [](const DCB &d) -> unsigned long { return d.fParity; }},
            {"fOutxCtsFlow", [](const DCB &d) -> unsigned long { return d.fOutxCtsFlow; }},
            {"fOutxDsrFlow", [](const DCB &d) -> unsigned long { return d.fOutxDsrFlow; }},
            {"fDtrControl", [](const DCB &d) -> unsigned long { return d.fDtrControl; }},
            {"fDsrSensitivity", [](const DCB &d) -> unsigned long { return d.fDsrSensitivity; }},
            {"fTXContinueOnXoff", [](const DCB &d) -> unsigned long { return d.fTXContinueOnXoff; }},
            {"fOutX", [](const DCB &d) -> unsigned long { return d.fOutX; }},
            {"fInX", [](const DCB &d) -> unsigned long { return d.fInX; }},
            {"fErrorChar", [](const DCB &d) -> unsigned long { return d.fErrorChar; }},
            {"fNull", [](const DCB &d) -> unsigned long { return d.fNull; }},
            {"fRtsControl", [](const DCB &d) -> unsigned long { return d.fRtsControl; }},
            {"fAbortOnError", [](const DCB &d) -> unsigned long { return d.fAbortOnError; }},
            {"XonLim", [](const DCB &d) -> unsigned long { return d.XonLim; }},
            {"XoffLim", [](const DCB &d) -> unsigned long { return d.XoffLim; }},
            {"ByteSize", [](const DCB &d) -> unsigned long { return d.ByteSize; }},
            {"Parity", [](const DCB &d) -> unsigned long { return d.Parity; }},
            {"StopBits", [](const DCB &d) -> unsigned long { return d.StopBits; }},
            {"XonChar", [](const DCB &d) -> unsigned long { return static_cast<unsigned char>(d.XonChar); }},
            {"XoffChar",
             [](const DCB &d) -> unsigned long { return static_cast<unsigned char>(d.XoffChar); }},
            {"ErrorChar",
             [](const DCB &d) -> unsigned long { return static_cast<unsigned char>(d.ErrorChar); }},
            {"EofChar", [](const DCB &d) -> unsigned long { return static_cast<unsigned char>(d.EofChar); }},
            {"EvtChar", [](const DCB &d) -> unsigned long { return static_cast<unsigned char>(d.EvtChar); }},
        };
        std::string out;
        for (const auto &f : fields)
            if (f.get(before) != f.get(after))
                out += " " + std::string(f.name) + "=" + std::to_string(f.get(after));
        return out;
    }

    static HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD disposition, DWORD attributes, HANDLE model)
    {
        // Every CreateFile is logged, the port or not. Only the exact device path \\.\COM77 opens
        // the recorder's port; plain "COM77" goes to the system.
        const std::string n = utf8(name);
        log("CreateFile " + n + " access=" + hex(access) + " share=" + std::to_string(share) +
            " disposition=" + std::to_string(disposition) + " attributes=" + hex(attributes));
        if (n == std::string("\\\\.\\") + port_name) {
            now_->open = true;
            return now_->port();
        }
        return sys().create_file(name, access, share, sa, disposition, attributes, model);
    }
    static BOOL WINAPI close_handle(HANDLE h)
    {
        if (!is_port(h))
            return sys().close_handle(h);
        // Logged before the failure check, so a refused call still shows in calls.
        log("CloseHandle");
        if (fails("CloseHandle"))
            return FALSE;
        now_->open = false;
        return TRUE;
    }
    static BOOL WINAPI read_file(HANDLE h, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED o)
    {
        if (!is_port(h))
            return sys().read_file(h, buffer, count, got, o);
        // Returns at once with what is queued, up to count bytes and possibly none, and always
        // succeeds. The stored time-outs and the OVERLAPPED argument play no part.
        log("ReadFile " + std::to_string(count));
        DWORD n = 0;
        auto *p = static_cast<unsigned char *>(buffer);
        while (n < count && !now_->input.empty()) {
            p[n++] = now_->input.front();
            now_->input.pop_front();
        }
        *got = n;
        return TRUE;
    }
    static BOOL WINAPI write_file(HANDLE h, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED o)
    {
        if (!is_port(h))
            return sys().write_file(h, data, count, written, o);
        // Appends all count bytes to output and reports every one as written.
        log("WriteFile " + std::to_string(count));
        const auto *p = static_cast<const unsigned char *>(data);
        now_->output.insert(now_->output.end(), p, p + count);
        *written = count;
        return TRUE;
    }
    static BOOL WINAPI get_comm_state(HANDLE h, LPDCB d)
    {
        if (!is_port(h))
            return sys().get_comm_state(h, d);
        // Refuses a DCB whose DCBlength the caller did not set to sizeof(DCB), and marks that in
        // the log line.
        log("GetCommState" + std::string(d->DCBlength == sizeof(DCB) ? "" : " (DCBlength not set)"));
        if (fails("GetCommState") || d->DCBlength != sizeof(DCB))
            return FALSE;
        *d = now_->dcb;
        return TRUE;
    }
    static BOOL WINAPI set_comm_state(HANDLE h, LPDCB d)
    {
        if (!is_port(h))
            return sys().set_comm_state(h, d);
        // The changes are logged against the stored DCB before the failure check, so a refused
        // SetCommState still shows what it tried. On failure the stored DCB stays unchanged.
        log("SetCommState" + dcb_changes(now_->dcb, *d));
        if (fails("SetCommState"))
            return FALSE;
        now_->dcb = *d;
        return TRUE;
    }
    static BOOL WINAPI get_comm_timeouts(HANDLE h, LPCOMMTIMEOUTS t)
    {
        if (!is_port(h))
            return sys().get_comm_timeouts(h, t);
        log("GetCommTimeouts");
        if (fails("GetCommTimeouts"))
            return FALSE;
        *t = now_->timeouts;
        return TRUE;
    }
    static BOOL WINAPI set_comm_timeouts(HANDLE h, LPCOMMTIMEOUTS t)
    {
        if (!is_port(h))
            return sys().set_comm_timeouts(h, t);
        // Logs the five time-outs separated by slashes, in the order
        // ReadInterval/ReadTotalMultiplier/ReadTotalConstant/WriteTotalMultiplier/WriteTotalConstant,
        // e.g. "SetCommTimeouts 10/0/100/0/0".
        log("SetCommTimeouts " + std::to_string(t->ReadIntervalTimeout) + "/" +
            std::to_string(t->ReadTotalTimeoutMultiplier) + "/" +
            std::to_string(t->ReadTotalTimeoutConstant) + "/" +
            std::to_string(t->WriteTotalTimeoutMultiplier) + "/" +
            std::to_string(t->WriteTotalTimeoutConstant));
        if (fails("SetCommTimeouts"))
            return FALSE;
        now_->timeouts = *t;
        return TRUE;
    }
    static BOOL WINAPI set_comm_mask(HANDLE h, DWORD mask)
    {
        if (!is_port(h))
            return sys().set_comm_mask(h, mask);
        log("SetCommMask " + hex(mask));
        if (fails("SetCommMask"))
            return FALSE;
        now_->mask = mask;
        return TRUE;
    }
    static BOOL WINAPI setup_comm(HANDLE h, DWORD in, DWORD out)
    {
        if (!is_port(h))
            return sys().setup_comm(h, in, out);
        // The requested queue sizes are only logged; nothing is stored.
        log("SetupComm " + std::to_string(in) + " " + std::to_string(out));
        return fails("SetupComm") ? FALSE : TRUE;
    }
    static BOOL WINAPI escape_comm_function(HANDLE h, DWORD f)
    {
        if (!is_port(h))
            return sys().escape_comm_function(h, f);
        // SETDTR and CLRDTR are logged by name and any other function in hex. This call never
        // fails, even if it is named in failing.
        log("EscapeCommFunction " + std::string(f == SETDTR ? "SETDTR" : f == CLRDTR ? "CLRDTR" : hex(f)));
        return TRUE;
    }
    static BOOL WINAPI purge_comm(HANDLE h, DWORD flags)
    {
        if (!is_port(h))
            return sys().purge_comm(h, flags);
        log("PurgeComm " + hex(flags));
        return fails("PurgeComm") ? FALSE : TRUE;
    }
    static BOOL WINAPI clear_comm_error(HANDLE h, LPDWORD errors, LPCOMSTAT stat)
    {
        if (!is_port(h))
            return sys().clear_comm_error(h, errors, stat);
        log("ClearCommError");
        if (fails("ClearCommError"))
            return FALSE;
        // The errors are reported once, then reset, so the next call reports 0 unless the test
        // sets them again. Either out pointer may be null.
        if (errors != nullptr)
            *errors = now_->line_errors;
        now_->line_errors = 0;
        if (stat != nullptr) {
            *stat = COMSTAT{};
            // cbInQue counts the bytes still waiting in input; every other COMSTAT field except
            // cbOutQue is zero.
            stat->cbInQue = static_cast<DWORD>(now_->input.size());
            stat->cbOutQue = now_->output_queue;
        }
        return TRUE;
    }
    static HANDLE WINAPI create_mutex(LPSECURITY_ATTRIBUTES sa, BOOL owner, LPCWSTR name)
    {
        // Logged for every call, then answered by the system.
        log("CreateMutex " + utf8(name));
        return sys().create_mutex(sa, owner, name);
    }
    // Records the start and refuses it: nothing is started.
    static BOOL WINAPI create_process(LPCWSTR, LPWSTR line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                      BOOL inherit, DWORD flags, LPVOID, LPCWSTR, LPSTARTUPINFOW si,
                                      LPPROCESS_INFORMATION)
    {
        // si must not be null. show= is logged only when the caller set STARTF_USESHOWWINDOW.
        const bool show = (si->dwFlags & STARTF_USESHOWWINDOW) != 0;
        // EXTENDED_STARTUPINFO_PRESENT is masked out of the logged flags, so the line is the same
        // whether or not an extended STARTUPINFO was passed.
        log("CreateProcess " + utf8(line) + " inherit=" + std::to_string(inherit) +
            " flags=" + hex(flags & ~static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT)) +
            (show ? " show=" + std::to_string(si->wShowWindow) : std::string(" show=unset")));
        // ERROR_FILE_NOT_FOUND sends the caller down its failure path, with no process made.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    static UINT WINAPI set_error_mode(UINT mode)
    {
        log("SetErrorMode " + hex(mode));
        // The system applies the mode and returns the previous one.
        return sys().set_error_mode(mode);
    }
    static BOOL WINAPI get_volume_information(LPCWSTR root, LPWSTR volume, DWORD volume_size, LPDWORD serial,
                                              LPDWORD length, LPDWORD flags, LPWSTR fs, DWORD fs_size)
    {
        log("GetVolumeInformation " + utf8(root));
        // A nonzero volume_error fails the call with that code, without asking the system.
        if (now_->volume_error != 0) {
            SetLastError(now_->volume_error);
            return FALSE;
        }
        return sys().get_volume_information(root, volume, volume_size, serial, length, flags, fs, fs_size);
    }
    static BOOL WINAPI device_io_control(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                                         DWORD out_size, LPDWORD got, LPOVERLAPPED o)
    {
        // Logged for every handle, including the port's, then answered by the system.
        log("DeviceIoControl " + hex(code));
        return sys().device_io_control(h, code, in, in_size, out, out_size, got, o);
    }
};

} // namespace qx::test
