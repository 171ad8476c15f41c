// What qx asks of Windows, call by call: the device control block, comm time-outs,
// event mask, queue sizes and purges of every serial operation, the acquisition
// lock's name, how programs are started, the volume query's error mapping and how
// the real-time I/O device is opened.  A pseudo-terminal under Wine shows none of it:
// the recorder stands for the port and records the calls.
#include <gtest/gtest.h>
// after GoogleTest, which defines NOMINMAX for itself
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/device.h"
#include "platform/named_lock.h"
#include "qx/common.h"
#include "qx/serial.h"
#include "qx/utils.h"
#include "test_support.h"
#include "win32_api_recorder.h"

namespace {

using qx::test::Win32Recorder;
using Calls = std::vector<std::string>;

// A system handle as the serial layer takes it.
template <class Handle = sio_handle_t> Handle as_port(HANDLE h)
{
    // With if constexpr only the branch matching sio_handle_t is compiled: a pointer handle takes
    // a static_cast from HANDLE, and any other handle type needs reinterpret_cast.
    if constexpr (std::is_pointer_v<Handle>)
        return static_cast<Handle>(h);
    else
        return reinterpret_cast<Handle>(h);
}

// A driver whose settings differ from what qx writes in every field qx names, and
// whose other fields qx must leave as they are.
DCB foreign_dcb()
{
    // Value-initialisation zeroes every field not set below, and DCBlength carries the structure's
    // size as Windows expects of a DCB.
    DCB d{};
    d.DCBlength = sizeof d;
    // Each field qx writes starts from a value it never writes (1200 baud against 9600, five data
    // bits against eight), so each write shows up as a change in the recorded SetCommState line.
    d.BaudRate = 1200;
    d.fBinary = 0;
    d.fParity = 1;
    d.fOutxCtsFlow = 1;
    d.fOutxDsrFlow = 1;
    d.fDtrControl = DTR_CONTROL_DISABLE;
    d.fDsrSensitivity = 1;
    d.fTXContinueOnXoff = 1;
    d.fOutX = 0;
    d.fInX = 0;
    // fErrorChar, fNull and the characters below are non-zero so that a write clobbering fields qx
    // does not name would show in the record and in the fNull and ErrorChar checks after
    // sio_set_state.
    d.fErrorChar = 1;
    d.fNull = 1;
    d.fRtsControl = RTS_CONTROL_DISABLE;
    d.fAbortOnError = 1;
    d.XonLim = 7;
    d.XoffLim = 9;
    d.ByteSize = 5;
    d.Parity = SPACEPARITY;
    d.StopBits = TWOSTOPBITS;
    d.XonChar = 1;
    d.XoffChar = 2;
    d.ErrorChar = '?';
    d.EofChar = 0x1A;
    d.EvtChar = '\n';
    return d;
}

// Laid out as ReadIntervalTimeout, ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant,
// WriteTotalTimeoutMultiplier, WriteTotalTimeoutConstant, which is the order of the recorded
// "SetCommTimeouts 100/0/2000/0/1000".
const COMMTIMEOUTS standard_timeouts{100, 0, 2000, 0, 1000};

// An opened port whose driver already holds foreign_dcb() and the standard time-outs; the open's
// own calls are dropped, so a case's record holds only its operation.
struct OpenPort {
    Win32Recorder rec;
    sio_handle_t h = QX_INVALID_HANDLE;
    OpenPort()
    {
        rec.dcb = foreign_dcb();
        rec.timeouts = standard_timeouts;
        EXPECT_EQ(sio_open(Win32Recorder::port_name, &h), 0);
        // take() hands back the calls so far and starts an empty record, so the next take() shows
        // only later calls.
        rec.take();
    }
};

// 0xc0000000 asks for read and write access, disposition 3 is OPEN_EXISTING and 0x80 is
// FILE_ATTRIBUTE_NORMAL; mask 0x1 is EV_RXCHAR, and PurgeComm 0xf names all four purge flags.
TEST(Win32SerialCalls, OpenAsksForInputEventsAndBothQueues)
{
    Win32Recorder rec;
    sio_handle_t h = QX_INVALID_HANDLE;
    ASSERT_EQ(sio_open(Win32Recorder::port_name, &h), 0);
    EXPECT_EQ(h, as_port(rec.port()));
    EXPECT_EQ(rec.take(),
              (Calls{"CreateFile \\\\.\\COM77 access=0xc0000000 share=0 disposition=3 attributes=0x80",
                     "SetCommMask 0x1", "SetupComm 4096 4096"}));
    EXPECT_EQ(sio_close(&h), 0);
    // Closing also resets the caller's handle, so a second close has no system handle to reuse.
    EXPECT_EQ(h, QX_INVALID_HANDLE);
    EXPECT_EQ(rec.take(),
              (Calls{"SetCommMask 0x0", "EscapeCommFunction CLRDTR", "PurgeComm 0xf", "CloseHandle"}));
    EXPECT_FALSE(rec.open);
}

// A refused mask or queue size makes sio_open return ERR_CANT_SET_SERIAL while still storing the
// handle and leaving the port open; closing it is the caller's job.
TEST(Win32SerialCalls, ARefusedMaskOrQueueLeavesThePortOpenAndStored)
{
    for (const char *refused : {"SetCommMask", "SetupComm"}) {
        SCOPED_TRACE(refused);
        Win32Recorder rec;
        rec.failing = {refused};
        sio_handle_t h = QX_INVALID_HANDLE;
        EXPECT_EQ(sio_open(Win32Recorder::port_name, &h), ERR_CANT_SET_SERIAL);
        EXPECT_EQ(h, as_port(rec.port()));
        EXPECT_TRUE(rec.open);
        const Calls calls = rec.take();
        // rfind(refused, 0) == 0 tests that the last call begins with the refused name, so the
        // open stops at the refusal: a refused SetCommMask is never followed by SetupComm.
        EXPECT_EQ(calls.back().rfind(refused, 0), 0u) << calls.back();
        // The refusal is lifted so the close's own calls succeed and the port really closes.
        rec.failing.clear();
        EXPECT_EQ(sio_close(&h), 0);
        EXPECT_FALSE(rec.open);
    }
}

// Every device link's open closes a port that sio_open left open while refusing its
// event mask: the link fails with its own code and holds no port.
TEST(Win32SerialCalls, EveryLinkClosesThePortWhenOpenRefusesASetting)
{
    // The two device records give each link the recorder's port name; the llc link reads
    // llcInstrComm rather than instrComm.
    sys_info_t board{};
    board.instrBdType = 1;
    board.instrComm = const_cast<char *>(Win32Recorder::port_name);
    sys_info_t llc{};
    llc.llcInstrType = SB_LLC_DD100MC_B;
    llc.llcInstrComm = const_cast<char *>(Win32Recorder::port_name);
    sio_handle_t wm = QX_INVALID_HANDLE, temp = QX_INVALID_HANDLE;
    struct Case {
        const char *link;
        std::function<int()> open;
        int rc;
    };
    const Case cases[] = {
        {"board", [&] { return ur_initUZ(&board); }, ERR_UZ_COMM},
        {"wave monitor", [&] { return wm_comm_open_fd(&wm, Win32Recorder::port_name); }, ERR_WM_COMM},
        {"temperature", [&] { return temp_comm_open(&temp, Win32Recorder::port_name); },
         ERR_TEMP_SENSOR_COMM},
        {"llc", [&] { return vane_llc_open(&llc); }, ERR_LLC_INSTR_COMM},
    };
    // Each link gets a fresh recorder that refuses SetCommMask, so sio_open returns with the port
    // still open. The link must close it and answer with its own error code, not the serial one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        Win32Recorder rec;
        rec.failing = {"SetCommMask"};
        // Collects what the failing open reports; the text is not checked here.
        qx::test::CapturedMessages m;
        EXPECT_EQ(c.open(), c.rc);
        EXPECT_FALSE(rec.open);
    }
    // After every refusal, none of the four handles keeps the port it briefly held.
    EXPECT_EQ(board.instrHandle, QX_INVALID_HANDLE);
    EXPECT_EQ(llc.llcInstrHandle, QX_INVALID_HANDLE);
    EXPECT_EQ(wm, QX_INVALID_HANDLE);
    EXPECT_EQ(temp, QX_INVALID_HANDLE);
}

// Each operation on a port whose driver holds foreign_dcb() (prepare changes the
// driver when given) and the standard time-outs: the calls it makes, in order, with the DCB
// fields each write changes.  The fields qx does not name (fOutxDsrFlow,
// fDsrSensitivity, fTXContinueOnXoff, fErrorChar, fNull, ErrorChar, EofChar, EvtChar)
// never appear: they keep the driver's values.
TEST(Win32SerialCalls, EveryOperationReadsChangesAndWritesTheDriversSettings)
{
    // prepare runs after the port is open, so a refusal it sets up cannot disturb the open. Calls
    // lists the exact record, and each SetCommState line names only the fields that changed.
    struct Case {
        const char *what;
        void (*prepare)(Win32Recorder &);
        int (*op)(sio_handle_t);
        int rc;
        Calls calls;
    };
    const Case cases[] = {
        {"sio_init, no settings",
         nullptr,
         [](sio_handle_t h) { return sio_init(h, nullptr); },
         0,
         {"GetCommState", "SetCommTimeouts 100/0/2000/0/1000",
          "SetCommState BaudRate=9600 fBinary=1 fParity=0 fOutxCtsFlow=0 fDtrControl=1 fOutX=1 fInX=1 "
          "fRtsControl=2 fAbortOnError=0 XonLim=100 XoffLim=3996 ByteSize=8 Parity=0 StopBits=0 XonChar=17 "
          "XoffChar=19",
          "EscapeCommFunction SETDTR"}},
        {"sio_init_ex, no flow control",
         nullptr,
         [](sio_handle_t h) { return sio_init_ex(h, "19200,7,2,1.5", 0); },
         0,
         {"GetCommState", "SetCommTimeouts 100/0/2000/0/1000",
          "SetCommState BaudRate=19200 fBinary=1 fDtrControl=1 fRtsControl=2 XonLim=100 XoffLim=3996 "
          "ByteSize=7 Parity=2 StopBits=1 XonChar=17 XoffChar=19",
          "EscapeCommFunction SETDTR"}},
        {"sio_init, parity not a digit",
         nullptr,
         [](sio_handle_t h) { return sio_init(h, "9600,8,N,1"); },
         ERR_PARAM_OUT_OF_RANGE,
         {"GetCommState"}},
        {"sio_init, unreadable state",
         [](Win32Recorder &r) { r.failing = {"GetCommState"}; },
         [](sio_handle_t h) { return sio_init(h, nullptr); },
         ERR_CANT_GET_SERIAL,
         {"GetCommState"}},
        {"sio_set_baud",
         nullptr,
         [](sio_handle_t h) { return sio_set_baud(h, 38400); },
         0,
         {"GetCommState", "SetCommState BaudRate=38400"}},
        {"sio_set_parity none",
         nullptr,
         [](sio_handle_t h) { return sio_set_parity(h, 0); },
         0,
         {"GetCommState", "SetCommState fParity=0 Parity=0"}},
        {"sio_set_parity mark",
         [](Win32Recorder &r) { r.dcb.fParity = 0; },
         [](sio_handle_t h) { return sio_set_parity(h, 3); },
         0,
         {"GetCommState", "SetCommState fParity=1 Parity=3"}},
        {"sio_set_parity space",
         [](Win32Recorder &r) { r.dcb.Parity = NOPARITY; },
         [](sio_handle_t h) { return sio_set_parity(h, 4); },
         0,
         {"GetCommState", "SetCommState Parity=4"}},
        {"sio_set_data_bits",
         nullptr,
         [](sio_handle_t h) { return sio_set_data_bits(h, 8); },
         0,
         {"GetCommState", "SetCommState ByteSize=8"}},
        {"sio_xon_xoff_on",
         nullptr,
         [](sio_handle_t h) { return sio_xon_xoff_on(h); },
         0,
         {"GetCommState", "SetCommState fOutX=1 fInX=1 XonLim=100 XoffLim=3996 XonChar=17 XoffChar=19"}},
        {"sio_xon_xoff_off",
         [](Win32Recorder &r) { r.dcb.fOutX = r.dcb.fInX = 1; },
         [](sio_handle_t h) { return sio_xon_xoff_off(h); },
         0,
         {"GetCommState", "SetCommState fOutX=0 fInX=0 XonLim=100 XoffLim=3996 XonChar=17 XoffChar=19"}},
        {"sio_set_timeout",
         nullptr,
         [](sio_handle_t h) { return sio_set_timeout(h, 3); },
         0,
         {"GetCommTimeouts", "SetCommTimeouts 100/0/3000/0/1000"}},
        {"sio_input_count",
         nullptr,
         [](sio_handle_t h) {
             // The count's starting value is not checked; the case shows that the queue count
             // costs one ClearCommError and nothing else.
             int n = -1;
             return sio_input_count(h, &n);
         },
         0,
         {"ClearCommError"}},
        {"sio_send_data",
         nullptr,
         [](sio_handle_t h) {
             // The send writes once and then checks the output queue with ClearCommError; the test
             // on line errors below shows that this wait can end early.
             int n = 0;
             return sio_send_data(h, "abc", 3, &n);
         },
         0,
         {"WriteFile 3", "ClearCommError"}},
        {"sio_read_data, short",
         nullptr,
         [](sio_handle_t h) {
             // Five bytes are asked for, and the case expects sio_read_data to return 1 here, with
             // a ClearCommError on each side of the ReadFile.
             char b[5];
             int n = 0;
             return sio_read_data(h, b, 5, &n);
         },
         1,
         {"ClearCommError", "ReadFile 5", "ClearCommError"}},
        {"sio_clear_buffer, quiet line",
         nullptr,
         [](sio_handle_t h) { return sio_clear_buffer(h); },
         0,
         {"GetCommTimeouts", "SetCommTimeouts 100/0/100/0/1000", "PurgeComm 0xf", "ClearCommError",
          "ReadFile 1", "ClearCommError", "GetCommTimeouts", "SetCommTimeouts 100/0/2000/0/1000"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OpenPort port;
        if (c.prepare != nullptr)
            c.prepare(port.rec);
        // In the sio_clear_buffer case the read time-out drops to 100 ms, so draining a quiet line
        // ends after one empty 1-byte read; the 2000 ms constant is then restored from a fresh
        // GetCommTimeouts.
        EXPECT_EQ(c.op(port.h), c.rc);
        EXPECT_EQ(port.rec.take(), c.calls);
        // Refusals set by prepare are lifted so that sio_close can succeed.
        port.rec.failing.clear();
        EXPECT_EQ(sio_close(&port.h), 0);
    }
}

// A handle that never went through sio_open works too, because every query asks the driver again
// rather than keeping a copy.
TEST(Win32SerialCalls, TheStateAndTimeOutAreTheDriversAndAnyCommHandleWorks)
{
    Win32Recorder rec;
    rec.dcb = foreign_dcb();
    rec.timeouts = standard_timeouts;
    rec.timeouts.ReadTotalTimeoutConstant = 2500;
    // A handle the host opened itself (never through sio_open).
    const sio_handle_t h = as_port(rec.port());
    sio_state_t s{};
    ASSERT_EQ(sio_get_state(h, &s), 0);
    EXPECT_EQ(s.BaudRate, 1200u);
    EXPECT_EQ(s.Parity, SPACEPARITY);
    EXPECT_EQ(s.StopBits, TWOSTOPBITS);
    EXPECT_EQ(s.XoffLim, 9);
    int seconds = -1;
    EXPECT_EQ(sio_get_timeout(h, &seconds), 0);
    // A 2500 ms total read time-out comes back as 2 seconds, so the conversion truncates; in the
    // other direction, sio_set_timeout(h, 3) wrote 3000.
    EXPECT_EQ(seconds, 2);
    EXPECT_EQ(rec.take(), (Calls{"GetCommState", "GetCommTimeouts"}));
    // The driver changes its mind (another program, the driver's own limits): the
    // next read says so.
    rec.dcb.BaudRate = 57600;
    ASSERT_EQ(sio_get_state(h, &s), 0);
    EXPECT_EQ(s.BaudRate, 57600u);
    s.BaudRate = 4800;
    EXPECT_EQ(sio_set_state(h, &s), 0);
    EXPECT_EQ(rec.dcb.BaudRate, 4800u);
    // sio_set_state changed the baud rate but left fNull and ErrorChar as the driver had them.
    EXPECT_EQ(rec.dcb.fNull, 1u);
    EXPECT_EQ(rec.dcb.ErrorChar, '?');
    rec.failing = {"GetCommState"};
    EXPECT_EQ(sio_get_state(h, &s), ERR_CANT_GET_SERIAL);
    // sio_set_baud reads the state before writing it, so a refused read fails it with the read
    // error and SetCommState is never reached.
    EXPECT_EQ(sio_set_baud(h, 9600), ERR_CANT_GET_SERIAL);
    rec.failing = {"SetCommState"};
    EXPECT_EQ(sio_set_baud(h, 9600), ERR_CANT_SET_SERIAL);
}

TEST(Win32SerialCalls, ALineErrorEndsTheWaitForTheOutputQueue)
{
    OpenPort port;
    // The queue never empties, so only the CE_FRAME line error can end the send's wait. The send
    // still reports all 3 bytes written and succeeds.
    port.rec.output_queue = 5; // never drains
    port.rec.line_errors = CE_FRAME;
    int n = 0;
    EXPECT_EQ(sio_send_data(port.h, "abc", 3, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(port.rec.take(), (Calls{"WriteFile 3", "ClearCommError"}));
    port.rec.output_queue = 0;
    EXPECT_EQ(sio_close(&port.h), 0);
}

TEST(Win32LockCalls, TheAcquisitionLockIsTheMutexOfItsOwnName)
{
    Win32Recorder rec;
    // The lock is a system mutex with exactly the given name, and opening it makes no other call.
    auto lock = qx::platform::NamedLock::open("YNIDTGHVF");
    ASSERT_TRUE(lock);
    EXPECT_EQ(rec.take(), Calls{"CreateMutex YNIDTGHVF"});
}

TEST(Win32ProcessCalls, ShowCodesAndTheFirstStartsNewConsole)
{
    // %ComSpec% is read to build the expected shell fallback, and converted to UTF-8 to match the
    // narrow text of the record.
    wchar_t comspec[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH);
    ASSERT_GT(n, 0u);
    char shell[4 * MAX_PATH];
    ASSERT_GT(WideCharToMultiByte(CP_UTF8, 0, comspec, -1, shell, sizeof shell, nullptr, nullptr), 0);
    struct Case {
        int show;
        const char *window; // wShowWindow
    } cases[] = {{0, "7"}, {2, "0"}, {1, "1"}, {5, "1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.show);
        Win32Recorder rec;
        // Neither start succeeds (the recorder refuses them): the system's reason.
        EXPECT_EQ(u_run_command("  qx-tool /x", c.show), ERROR_FILE_NOT_FOUND);
        // u_run_command trims the leading spaces and first starts the program directly, with flags
        // 0x30 (a new console on normal priority). When that start fails, it runs the command
        // through the shell with /c and flags 0x20.
        EXPECT_EQ(rec.take(),
                  (Calls{"CreateProcess qx-tool /x inherit=1 flags=0x30 show=" + std::string(c.window),
                         "CreateProcess " + std::string(shell) +
                             " /c qx-tool /x inherit=1 flags=0x20 show=" + c.window}));
        // u_start_process makes a single attempt without a new console. Only the command prefix,
        // flags and show value are checked.
        EXPECT_EQ(u_start_process("qx-tool /x", c.show, 1), ERROR_FILE_NOT_FOUND);
        const Calls calls = rec.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].rfind("CreateProcess qx-tool /x ", 0), 0u) << calls[0];
        EXPECT_NE(calls[0].find(" flags=0x20 show=" + std::string(c.window)), std::string::npos) << calls[0];
    }
}

// Each query records three calls, the second being GetVolumeInformation on the root taken from the
// path's drive letter. Errors without their own status map to 2, as the last five cases show.
TEST(Win32VolumeCalls, SystemErrorsMapToTheVolumeStatus)
{
    struct Case {
        DWORD error;
        int status;
    } cases[] = {{ERROR_PATH_NOT_FOUND, 2},
                 {ERROR_TOO_MANY_OPEN_FILES, 23},
                 {ERROR_ACCESS_DENIED, 13},
                 {ERROR_INVALID_DRIVE, 19},
                 {ERROR_NOT_READY, 1112},
                 {ERROR_FILE_NOT_FOUND, 2},
                 {ERROR_CRC, 2},
                 {ERROR_DEV_NOT_EXIST, 2},
                 {ERROR_NO_MEDIA_IN_DRIVE, 2},
                 {ERROR_BAD_NETPATH, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        Win32Recorder rec;
        rec.volume_error = c.error;
        EXPECT_EQ(u_volume_ready("C:\\data\\x.ramp"), c.status);
        const Calls calls = rec.take();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1], "GetVolumeInformation C:\\");
    }
    Win32Recorder rec;
    EXPECT_EQ(u_volume_ready("C:\\data\\x.ramp"), 0);
    EXPECT_EQ(u_volume_ready("data\\x.ramp"), 2); // no root: nothing asked
    // All three calls come from the rooted query, so the relative path added none.
    EXPECT_EQ(rec.take().size(), 3u);
}

TEST(Win32DeviceCalls, TheRealTimeDeviceIsOpenedWithoutAccessRights)
{
    // With the variable unset, the open is expected to go through CreateFile, where the recorder
    // sees it.
    unsetenv("QX_RTIO_LIBRARY");
    Win32Recorder rec;
    qx::platform::device_handle h = qx::platform::invalid_device;
    EXPECT_NE(qx::platform::device_open("\\\\.\\WRTdev0", h), 0); // no such driver here
    // Access 0x0 asks for no read or write rights, and attributes are 0, unlike the serial port's
    // 0x80.
    EXPECT_EQ(rec.take(), Calls{"CreateFile \\\\.\\WRTdev0 access=0x0 share=0 disposition=3 attributes=0x0"});
}

} // namespace
