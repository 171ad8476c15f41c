// The serial port layer against the slave side of a real pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "devices/serial/sio_settings.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "pty.h"
#include "qx/serial.h"
#include "test_support.h"

namespace {

using qx::sim::Pty;
using qx::test::CapturedMessages;

// Opens the slave side of a fresh pty through sio_open. pty is declared before h, so it exists
// when the constructor opens it and outlives the close in the destructor. The destructor skips the
// close when a test has already closed h.
struct OpenPort {
    Pty pty;
    sio_handle_t h = INVALID_HANDLE_VALUE;
    OpenPort() { EXPECT_EQ(sio_open(pty.slave_path().c_str(), &h), 0); }
    ~OpenPort()
    {
        if (h != INVALID_HANDLE_VALUE)
            sio_close(&h);
    }
};

TEST(SioSettings, ParserTable)
{
    struct Case {
        const char *text;
        int rc;
        uint32_t baud;
        uint8_t bits, parity, stop;
    };
    // Spaces around fields and junk after a number are ignored, and a leading plus is allowed.
    // "2.0" means two stop bits. Fewer than four fields, a rate outside the table, and data bits
    // of 4 or 9 give ERR_INVALID_PARAM. A non-numeric parity gets the silent out-of-range code,
    // and a bad stop field gets the plain one.
    const Case cases[] = {
        {"9600,8,0,1", 0, 9600, 8, 0, SIO_ONESTOPBIT},
        {"19200,7,2,1.5", 0, 19200, 7, 2, SIO_ONE5STOPBITS},
        {" 115200 ,5 junk,1,2.0 tail", 0, 115200, 5, 1, SIO_TWOSTOPBITS},
        {"+150,6,0,1", 0, 150, 6, 0, SIO_ONESTOPBIT},
        {"9600", ERR_INVALID_PARAM, 0, 0, 0, 0},
        {"9600,8", ERR_INVALID_PARAM, 0, 0, 0, 0},
        {"9600,8,0", ERR_INVALID_PARAM, 0, 0, 0, 0},
        {"14400,8,0,1", ERR_INVALID_PARAM, 0, 0, 0, 0},
        {"abc,8,0,1", ERR_INVALID_PARAM, 0, 0, 0, 0},
        {"9600,9,0,1", ERR_INVALID_PARAM, 0, 0, 0, 0},
        {"9600,4,0,1", ERR_INVALID_PARAM, 0, 0, 0, 0},
        {"9600,8,3,1", ERR_INVALID_PARAM, 0, 0, 0, 0},
        {"9600,8,N,1", qx::serial::ERR_PARAM_OUT_OF_RANGE_SILENT, 0, 0, 0, 0},
        {"9600,8,0,3", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, 0},
        {"9600,8,0,x", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        qx::serial::LineSettings ls;
        // A sentinel baud: every failed case must leave the output untouched, so the parser cannot
        // write partial results.
        ls.baud = 1;
        int rc = qx::serial::parse_settings(c.text, ls);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(ls.baud, c.baud);
            EXPECT_EQ(ls.dataBits, c.bits);
            EXPECT_EQ(ls.parity, c.parity);
            EXPECT_EQ(ls.stopBits, c.stop);
        } else {
            EXPECT_EQ(ls.baud, 1u) << "output touched on failure";
        }
    }
}

TEST(Sio, InitWithoutSettingsGivesDefaults)
{
    OpenPort p;
    sio_state_t s{};
    ASSERT_EQ(sio_get_state(p.h, &s), 0);
    s.BaudRate = 57600;
    s.ByteSize = 7;
    // Changes rate and size first, so the next step shows that init with no text rewrites them.
    ASSERT_EQ(sio_set_state(p.h, &s), 0);

    ASSERT_EQ(sio_init(p.h, nullptr), 0);
    ASSERT_EQ(sio_get_state(p.h, &s), 0);
    EXPECT_EQ(s.BaudRate, 9600u);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.fParity, 0);
    EXPECT_EQ(s.StopBits, SIO_ONESTOPBIT);
    EXPECT_EQ(s.fOutX, 1);
    EXPECT_EQ(s.fInX, 1);
    EXPECT_EQ(s.XonChar, 0x11);
    EXPECT_EQ(s.XoffChar, 0x13);
    EXPECT_EQ(s.XonLim, 100);
    EXPECT_EQ(s.XoffLim, 3996);
    EXPECT_EQ(s.fDtrControl, SIO_DTR_CONTROL_ENABLE);
    EXPECT_EQ(s.fRtsControl, SIO_RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(s.fOutxCtsFlow, 0);
    EXPECT_EQ(s.fAbortOnError, 0);
    EXPECT_EQ(s.fBinary, 1);

    // TimeoutInWholeSeconds reads the 2000 ms total read time-out as 2 seconds.
    sio_timeouts_t t{};
    ASSERT_TRUE(qx::platform::serial_get_timeouts(p.h, t));
    EXPECT_EQ(t.ReadIntervalTimeout, 100u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 2000u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);

    // Without software flow control the hardware handshake and abort-on-error are on.
    ASSERT_EQ(sio_init_ex(p.h, "38400,8,0,2", 0), 0);
    ASSERT_EQ(sio_get_state(p.h, &s), 0);
    EXPECT_EQ(s.BaudRate, 38400u);
    EXPECT_EQ(s.StopBits, SIO_TWOSTOPBITS);
    // Compared with sio_init, software flow control is off here, and the CTS handshake is on.
    EXPECT_EQ(s.fOutX, 0);
    EXPECT_EQ(s.fOutxCtsFlow, 1);
    EXPECT_EQ(s.fAbortOnError, 1);
}

// The flags the kernel holds after each change, not the library's own record: the
// line must carry exactly the flow control the record describes.
TEST(Sio, LineFlagsFollowEachSettingsChange)
{
    OpenPort p;
    struct Step {
        const char *what;
        int (*apply)(sio_handle_t);
        // The flags the pty must show after each step. Steps run in order on one port, so each
        // step starts from the state the previous one left.
        bool ixon, ixoff, crtscts;
    } steps[] = {
        {"init, software flow on", [](sio_handle_t h) { return sio_init(h, "38400,8,0,1"); }, true, true,
         false},
        {"software flow off", sio_xon_xoff_off, false, false, false},
        {"software flow on again", sio_xon_xoff_on, true, true, false},
        {"init without software flow", [](sio_handle_t h) { return sio_init_ex(h, "9600,8,0,1", 0); }, false,
         false, true},
        {"software flow on, CTS output flow kept", sio_xon_xoff_on, true, true, true},
        {"board link: init then software flow off",
         [](sio_handle_t h) {
             // sio_init's defaults turn software flow on without CTS, so turning it off leaves the
             // line with no flow control at all.
             int rc = sio_init(h, nullptr);
             return rc != 0 ? rc : sio_xon_xoff_off(h);
         },
         false, false, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.apply(p.h), 0);
        qx::sim::LineFlags f = p.pty.line_flags();
        EXPECT_EQ(f.ixon, step.ixon);
        EXPECT_EQ(f.ixoff, step.ixoff);
        EXPECT_EQ(f.crtscts, step.crtscts);
        // Every step uses parity 0, so input parity checking must stay off.
        EXPECT_FALSE(f.inpck);
    }
}

TEST(Sio, InitSettingsTextsAndMessages)
{
    struct Case {
        const char *text;
        int rc;
        const char *message;
        uint32_t baud; // baud afterwards (the port starts at 57600)
    };
    // Text without a comma is ignored with a message, and defaults are applied. A lone "9600" is
    // refused as invalid instead. A non-numeric parity fails with no message, matching the
    // parser's silent code.
    const Case cases[] = {
        {"r+", 0, "Com Settings Parameter: r+ is ignored.\n", 9600},
        {"a", 0, "Com Settings Parameter: a is ignored.\n", 9600},
        {"19200,7,2,1", 0, "", 19200},
        {"9600", ERR_INVALID_PARAM, "Com Settings Parameter: 9600 is Invalid.\n", 57600},
        {"9600,8,N,1", ERR_PARAM_OUT_OF_RANGE, "", 57600},
        {"9600,8,0,3", ERR_PARAM_OUT_OF_RANGE, "Com Settings Parameter: 9600,8,0,3 is Invalid.\n", 57600},
        {"14400,8,0,1", ERR_INVALID_PARAM, "Com Settings Parameter: 14400,8,0,1 is Invalid.\n", 57600},
        // The line driver has no 1.5 stop bits: the port refuses the setting.
        {"19200,7,2,1.5", ERR_CANT_SET_SERIAL, "Com Settings Parameter: 19200,7,2,1.5 is Invalid.\n", 57600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh port per case, so the previous case's settings cannot carry over.
        OpenPort p;
        // A non-default rate: a success shows the 9600 default, and a failure keeps 57600.
        ASSERT_EQ(sio_set_baud(p.h, 57600), 0);
        CapturedMessages m;
        EXPECT_EQ(sio_init(p.h, c.text), c.rc);
        EXPECT_EQ(m.text(), c.message);
        sio_state_t s{};
        ASSERT_EQ(sio_get_state(p.h, &s), 0);
        EXPECT_EQ(s.BaudRate, c.baud);
    }
}

TEST(Sio, SettersChangeOnlyTheirFields)
{
    OpenPort p;
    ASSERT_EQ(sio_init(p.h, "9600,8,0,1"), 0);
    ASSERT_EQ(sio_set_parity(p.h, 1), 0);
    ASSERT_EQ(sio_set_data_bits(p.h, 7), 0);
    ASSERT_EQ(sio_xon_xoff_off(p.h), 0);
    sio_state_t s{};
    ASSERT_EQ(sio_get_state(p.h, &s), 0);
    EXPECT_EQ(s.Parity, 1);
    // Setting parity 1 also turns on the parity flag; setting 0 turns it off again.
    EXPECT_EQ(s.fParity, 1);
    EXPECT_EQ(s.ByteSize, 7);
    EXPECT_EQ(s.fOutX, 0);
    EXPECT_EQ(s.fInX, 0);
    EXPECT_EQ(s.BaudRate, 9600u);
    ASSERT_EQ(sio_set_parity(p.h, 0), 0);
    ASSERT_EQ(sio_get_state(p.h, &s), 0);
    EXPECT_EQ(s.fParity, 0);
    // A rate the line driver does not have is refused and the old one stays.
    EXPECT_EQ(sio_set_baud(p.h, 12345), ERR_CANT_SET_SERIAL);
    ASSERT_EQ(sio_get_state(p.h, &s), 0);
    EXPECT_EQ(s.BaudRate, 9600u);
}

TEST(Sio, TimeoutInWholeSeconds)
{
    OpenPort p;
    ASSERT_EQ(sio_init(p.h, nullptr), 0);
    int sec = -1;
    ASSERT_EQ(sio_get_timeout(p.h, &sec), 0);
    EXPECT_EQ(sec, 2);
    ASSERT_EQ(sio_set_timeout(p.h, 3), 0);
    ASSERT_EQ(sio_get_timeout(p.h, &sec), 0);
    EXPECT_EQ(sec, 3);
    sio_timeouts_t t{};
    ASSERT_TRUE(qx::platform::serial_get_timeouts(p.h, t));
    EXPECT_EQ(t.ReadIntervalTimeout, 100u) << "other fields kept";
    // 2500 ms reads back as 2, so the seconds value is truncated, not rounded.
    t.ReadTotalTimeoutConstant = 2500;
    ASSERT_TRUE(qx::platform::serial_set_timeouts(p.h, t));
    ASSERT_EQ(sio_get_timeout(p.h, &sec), 0);
    EXPECT_EQ(sec, 2);
}

TEST(Sio, ClosedHandleIsRefused)
{
    const sio_handle_t closed = INVALID_HANDLE_VALUE;
    sio_state_t s{};
    int sec = 7;
    // Every call that needs an open port gives ERR_SERIAL_NOT_OPEN.
    EXPECT_EQ(sio_init(closed, nullptr), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_init_ex(closed, nullptr, 0), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_set_baud(closed, 9600), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_set_parity(closed, 0), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_set_data_bits(closed, 8), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_xon_xoff_on(closed), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_xon_xoff_off(closed), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_get_state(closed, &s), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_set_state(closed, &s), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_get_timeout(closed, &sec), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_set_timeout(closed, 1), ERR_SERIAL_NOT_OPEN);
    EXPECT_EQ(sio_clear_buffer(closed), ERR_SERIAL_NOT_OPEN);
    sio_handle_t h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(sio_close(&h), ERR_SERIAL_NOT_OPEN);
    int n = 5;
    // sio_input_count is the exception: it returns 1 and reports zero bytes waiting.
    EXPECT_EQ(sio_input_count(closed, &n), 1);
    EXPECT_EQ(n, 0);
}

TEST(Sio, StateOfAHandleThatIsNotAPortCannotBeRead)
{
    // An open descriptor that the serial layer did not open: reads of the state fail.
    const sio_handle_t stranger = 0;
    EXPECT_EQ(sio_xon_xoff_on(stranger), ERR_CANT_GET_SERIAL);
    EXPECT_EQ(sio_xon_xoff_off(stranger), ERR_CANT_GET_SERIAL);
    int sec = 9;
    EXPECT_EQ(sio_get_timeout(stranger, &sec), ERR_CANT_GET_SERIAL);
    // On failure the seconds are set to 0 rather than left at the caller's 9.
    EXPECT_EQ(sec, 0);
    EXPECT_EQ(sio_set_timeout(stranger, 1), ERR_CANT_SET_SERIAL);
}

TEST(Sio, OpenAndCloseKeepTheCallersHandle)
{
    sio_handle_t h = 1234;
    // A failed open overwrites the caller's 1234 with the invalid handle.
    EXPECT_EQ(sio_open("/nonexistent/tty", &h), ERR_CANT_OPEN_SERIAL);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    Pty pty;
    ASSERT_EQ(sio_open(pty.slave_path().c_str(), &h), 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sio_close(&h), 0);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    // Close resets the handle, so a second close is refused.
    EXPECT_EQ(sio_close(&h), ERR_SERIAL_NOT_OPEN);
}

TEST(Sio, ComNamesMapToConfiguredDevices)
{
    Pty pty;
    ::setenv("QX_COM7", pty.slave_path().c_str(), 1);
    ::unsetenv("QX_COM3");
    EXPECT_EQ(qx::platform::serial_device_path("COM7"), pty.slave_path());
    EXPECT_EQ(qx::platform::serial_device_path("\\\\.\\COM7"), pty.slave_path());
    EXPECT_EQ(qx::platform::serial_device_path("COM3"), "/dev/ttyS2");
    EXPECT_EQ(qx::platform::serial_device_path("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(qx::platform::serial_device_path("COM"), "COM");
    EXPECT_EQ(qx::platform::serial_device_path("COMX"), "COMX");
    sio_handle_t h = INVALID_HANDLE_VALUE;
    ASSERT_EQ(sio_open("COM7", &h), 0);
    EXPECT_EQ(sio_close(&h), 0);
    ::unsetenv("QX_COM7");
}

TEST(Sio, SendReadAndCount)
{
    OpenPort p;
    ASSERT_EQ(sio_init_ex(p.h, nullptr, 0), 0);
    int written = 0;
    ASSERT_EQ(sio_send_data(p.h, "\x02\x06\x06", 3, &written), 0);
    EXPECT_EQ(written, 3);
    auto got = p.pty.read_exactly(3, 1000);
    EXPECT_EQ(got, (std::vector<unsigned char>{2, 6, 6}));

    ASSERT_TRUE(p.pty.write("hello", 5));
    int waiting = 0;
    // The pty delivers bytes asynchronously, so the test polls up to about 2 s for all 5.
    for (int i = 0; i < 2000 && waiting < 5; ++i) {
        ASSERT_EQ(sio_input_count(p.h, &waiting), 0);
        if (waiting < 5)
            qx::platform::sleep_ms(1);
    }
    EXPECT_EQ(waiting, 5);
    char buf[8] = {};
    int n = 0;
    ASSERT_EQ(sio_read_data(p.h, buf, 5, &n), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

// A read takes what the line holds in one go and keeps what it was not asked for:
// those bytes still count as waiting, come next in order, and go with a purge or a
// close, never to a later port.
TEST(Sio, BytesReadAheadStayWaitingUntilReadOrPurged)
{
    auto wait_for = [](sio_handle_t h, int n) {
        int waiting = 0;
        for (int i = 0; i < 2000 && waiting < n; ++i) {
            EXPECT_EQ(sio_input_count(h, &waiting), 0);
            if (waiting < n)
                qx::platform::sleep_ms(1);
        }
        return waiting;
    };
    {
        OpenPort p;
        ASSERT_EQ(sio_init_ex(p.h, nullptr, 0), 0);
        ASSERT_TRUE(p.pty.write("abcdef", 6));
        ASSERT_EQ(wait_for(p.h, 6), 6);
        char c = 0;
        int n = 0;
        // The read drains all six bytes from the line but hands over one; the other five are kept.
        ASSERT_EQ(sio_read_data(p.h, &c, 1, &n), 0);
        EXPECT_EQ(c, 'a');
        int waiting = 0;
        ASSERT_EQ(sio_input_count(p.h, &waiting), 0);
        EXPECT_EQ(waiting, 5) << "the kept bytes are still waiting";
        ASSERT_TRUE(p.pty.write("gh", 2));
        // 7 is the five kept bytes plus the two new ones.
        ASSERT_EQ(wait_for(p.h, 7), 7);
        char buf[8] = {};
        ASSERT_EQ(sio_read_data(p.h, buf, 3, &n), 0);
        EXPECT_EQ(std::string(buf, 3), "bcd");
        ASSERT_EQ(sio_read_data(p.h, buf, 4, &n), 0);
        EXPECT_EQ(std::string(buf, 4), "efgh") << "kept bytes first, then the line's";

        ASSERT_TRUE(p.pty.write("xyz", 3));
        ASSERT_EQ(wait_for(p.h, 3), 3);
        ASSERT_EQ(sio_read_data(p.h, &c, 1, &n), 0);
        // The one-byte read left "yz" kept; the purge must drop them along with the line.
        ASSERT_TRUE(qx::platform::serial_purge(p.h));
        ASSERT_EQ(sio_input_count(p.h, &waiting), 0);
        EXPECT_EQ(waiting, 0) << "a purge drops the kept bytes too";

        ASSERT_TRUE(p.pty.write("tail", 4));
        ASSERT_EQ(wait_for(p.h, 4), 4);
        // Leaves three bytes of "tail" kept when the port closes at the end of this block.
        ASSERT_EQ(sio_read_data(p.h, &c, 1, &n), 0);
    }
    // The closed port's kept bytes do not reach the next port that gets its number.
    Pty other;
    sio_handle_t h = INVALID_HANDLE_VALUE;
    ASSERT_EQ(sio_open(other.slave_path().c_str(), &h), 0);
    int waiting = -1;
    ASSERT_EQ(sio_input_count(h, &waiting), 0);
    // The new port may reuse the closed port's descriptor number, but it starts with nothing
    // waiting.
    EXPECT_EQ(waiting, 0);
    sio_close(&h);
}

TEST(Sio, ShortReadFailsWithTheBytesThatCame)
{
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use(vc);
    OpenPort p;
    ASSERT_EQ(sio_init_ex(p.h, nullptr, 0), 0);
    ASSERT_TRUE(p.pty.write("abc", 3));
    char buf[5] = {};
    int n = 0;
    // Asked for 5 but only 3 arrive: the call returns 1 and still delivers those 3.
    EXPECT_EQ(sio_read_data(p.h, buf, 5, &n), 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Nothing at all: the total time-out (2 s, virtual) ends the read.
    auto before = qx::platform::now_ms();
    EXPECT_EQ(sio_read_data(p.h, buf, 1, &n), 1);
    EXPECT_EQ(n, 0);
    EXPECT_GE(qx::platform::now_ms() - before, 2000);
}

TEST(Sio, ClearBufferDiscardsInput)
{
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use(vc);
    OpenPort p;
    ASSERT_EQ(sio_init_ex(p.h, nullptr, 0), 0);
    ASSERT_TRUE(p.pty.write("stale bytes", 11));
    // Clears bytes written just before, without waiting for the reader to see them.
    EXPECT_EQ(sio_clear_buffer(p.h), 0);
    int waiting = -1;
    ASSERT_EQ(sio_input_count(p.h, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    int sec = 0;
    ASSERT_EQ(sio_get_timeout(p.h, &sec), 0);
    // The clear changes the read time-out while it waits, and it must put the 2 s default back
    // afterwards.
    EXPECT_EQ(sec, 2) << "read time-out restored";
}

// On the real clock: under a virtual one the 100 ms quiet wait passes in no real time,
// so a busy machine could leave the chattering thread unscheduled for all of it.
TEST(Sio, ClearBufferGivesUpOnAStreamingDevice)
{
    OpenPort p;
    ASSERT_EQ(sio_init_ex(p.h, nullptr, 0), 0);
    std::atomic<bool> stop{false};
    // Writes with no pause, so the line never stays quiet for the 100 ms the clear waits for.
    std::thread chatter([&] {
        while (!stop)
            p.pty.write("x", 1);
    });
    // The clear gives up and returns 1 instead of looping forever.
    EXPECT_EQ(sio_clear_buffer(p.h), 1);
    // The thread must be stopped before join, or join would never return.
    stop = true;
    chatter.join();
}

TEST(Sio, DrainWaitIsBoundedByTheWriteTimeout)
{
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use(vc);
    OpenPort p;
    ASSERT_EQ(sio_init_ex(p.h, nullptr, 0), 0);
    // Nobody reads the device end: once its buffer is full the line is held.
    // The held line does not hang the caller: the write gives up after its time-out.
    auto before = qx::platform::now_ms();
    int written = -1;
    // A 1 MiB block, more than the unread pty can buffer.
    std::vector<char> block(1 << 20);
    EXPECT_EQ(sio_send_data(p.h, block.data(), static_cast<int>(block.size()), &written), 1);
    EXPECT_LT(written, static_cast<int>(block.size()));
    // At least the 1000 ms write time-out set by the defaults, counted on the virtual clock.
    EXPECT_GE(qx::platform::now_ms() - before, 1000);
}

} // namespace
