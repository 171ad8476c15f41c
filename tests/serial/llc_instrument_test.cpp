// The external light-level instruments against their emulators over a real pty.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/serial/llc_seams.h"
#include "devices/serial/serial_devices.h"
#include "qx/common.h"
#include "qx/serial.h"
#include "serial_fixture.h"
#include "test_support.h"

namespace {

using namespace qx::test;
using qx::sim::LlcEmulator;
using qx::sim::SerialFault;

// Shared by every LinkedLlc's seam callback and read at call time. Each LinkedLlc constructor sets
// it back to true, so a test that clears it only affects itself and later calls in the same test.
bool tundra_up = true;

// Pairs an emulator of one instrument type with a sys_info_t record that points at the emulator's
// port and holds no handle yet. vaneInitLLC opens the port into rec.llcInstrHandle, and the
// destructor closes it.
struct LinkedLlc {
    LlcEmulator emu;
    sys_info_t rec{};
    std::string port;
    // The lambda reads tundra_up whenever it is called, not when it is built, so a test can flip
    // the flag after construction.
    qx::serial::ScopedLlcSeams seams{{[] { return tundra_up; }}};
    // Members are built in declaration order: emu comes before port, so emu.port_path() is ready
    // when port is copied from it.
    explicit LinkedLlc(int type) : emu(type), port(emu.port_path())
    {
        rec.llcInstrType = type;
        rec.llcInstrHandle = INVALID_HANDLE_VALUE;
        // rec borrows port's buffer, so the record is only usable while this LinkedLlc lives.
        rec.llcInstrComm = port.data();
        // The range's lower bound is the starting level: setup sends S120, and vane_llc_output()
        // reads 120 after init.
        rec.llcRange[0] = 120;
        rec.llcRange[1] = 4000;
        tundra_up = true;
    }
    ~LinkedLlc() { vane_llc_close(&rec); }
};

TEST(LlcInstrument, SetUpAndLevelBytesPerType)
{
    // On the real clock: type 2's pauses after each command let a command reach the
    // line before the input is purged.
    struct Case {
        int type;
        std::vector<std::string> setup;
        std::string level;
    };
    // Type 1 ends commands with LF. Type 2 ends them with CR and opens the setup with a lone CR.
    const Case cases[] = {
        {1, {"F", "S120\n"}, "S2500\x0A"},
        {2, {"\r", "F", "S120\r"}, "S2500\x0D"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        LinkedLlc l(c.type);
        ASSERT_EQ(vaneInitLLC(&l.rec), 0);
        ASSERT_NE(l.rec.llcInstrHandle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(request_texts(l.emu), c.setup);
        EXPECT_EQ(vane_llc_output(), 120);
        // Drops the setup frames so that the next check compares only the level command.
        l.emu.clear_frames();
        ASSERT_EQ(vane_llc_write(&l.rec, 2500), 0);
        EXPECT_EQ(request_texts(l.emu), std::vector<std::string>{c.level});
        // The emulator's own state shows the device took the level, not just that the bytes were
        // sent.
        EXPECT_EQ(l.emu.state().level, 2500);
        EXPECT_EQ(vane_llc_output(), 2500);
    }
}

TEST(LlcInstrument, HomesWhenThePositionQueryFails)
{
    VirtualTime vt;
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        LinkedLlc l(type);
        // A garbled echo fails type 1; type 2 takes an echo that is not its command's
        // as the end of the reply, so its fault is a value line cut short.
        l.emu.inject(type == 1 ? SerialFault::garble : SerialFault::drop_byte);
        ASSERT_EQ(vaneInitLLC(&l.rec), 0);
        auto req = request_texts(l.emu);
        // At least the failed position query, the home command and one final request.
        ASSERT_GE(req.size(), 3u);
        // H comes right before the last request of the setup.
        EXPECT_EQ(req[req.size() - 2], "H");
    }
}

TEST(LlcInstrument, TypeTwoHomeReplies)
{
    VirtualTime vt;
    struct Case {
        const char *reply;
        int rc;
    };
    const Case cases[] = {
        {"Done", 0}, {"Pos:123", 0}, {"Busy", ERR_LLC_INSTR_COMM}, {"Done.", ERR_LLC_INSTR_COMM}};
    LinkedLlc l(2);
    ASSERT_EQ(vaneInitLLC(&l.rec), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        // Changes the home reply on the live emulator, so one init serves every case.
        l.emu.with_state([&](auto &s) { s.homeReply = c.reply; });
        ASSERT_EQ(vane_llc_send(&l.rec, "H"), 0);
        // "Done" and "Pos:123" are accepted. "Busy" and "Done." with a trailing dot are refused.
        EXPECT_EQ(vane_llc_reply(&l.rec, "H", nullptr), c.rc);
    }
}

TEST(LlcInstrument, RepliesFromBytes)
{
    using qx::serial::MemorySource;
    struct Case {
        const char *what;
        int type;
        const char *command;
        std::string bytes;
        int rc;
        int value;
    };
    // For type 1, a line of 255 bytes (colon plus 254 digits) is accepted and its oversized number
    // comes back as INT_MAX; a line of 256 bytes is refused. For type 2, empty lines are skipped,
    // and an echo other than the command ends the reply with value 0.
    const Case cases[] = {
        {"1: value", 1, "F", "F\r\nPosition: 42\r\n>\r\n", 0, 42},
        {"1: lf only", 1, "S7", "S7\nLevel:7\n>\n", 0, 7},
        {"1: D has no value", 1, "D", "D\n>\n", 0, 0},
        {"1: wrong echo", 1, "F", "H\nPos: 1\n>\n", ERR_LLC_INSTR_COMM, 0},
        {"1: no colon", 1, "F", "F\nPosition 42\n>\n", ERR_LLC_INSTR_COMM, 0},
        {"1: cut short", 1, "F", "F\nPosition: 42\n", ERR_LLC_INSTR_COMM, 0},
        {"1: endless", 1, "F", std::string(300, 'F'), ERR_LLC_INSTR_COMM, 0},
        {"1: 255 is a line", 1, "F", "F\n:" + std::string(254, '1') + "\n>\n", 0, 2147483647},
        {"1: 256 is not", 1, "F", "F\n:" + std::string(255, '1') + "\n>\n", ERR_LLC_INSTR_COMM, 0},
        {"2: empty line", 2, "F", "F\r\n\r\nPos:-5\r\n", 0, -5},
        {"2: other echo ends", 2, "F", "?\r\n", 0, 0},
        {"2: S without colon", 2, "S5", "S5\r\nOK\r\n", ERR_LLC_INSTR_COMM, 0},
        {"2: unknown command", 2, "D", "D\r\nx:1\r\n", ERR_LLC_INSTR_COMM, 0},
        {"2: nothing", 2, "F", "", ERR_LLC_INSTR_COMM, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b(c.bytes.begin(), c.bytes.end());
        MemorySource src(b);
        // Starts at -1 so that a success which never writes v fails the value check.
        int v = -1;
        EXPECT_EQ(qx::serial::vane_decode(src, c.type, c.command, v), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(LlcInstrument, FaultsGiveTheirCode)
{
    VirtualTime vt;
    for (auto fault :
         {SerialFault::silence, SerialFault::endless, SerialFault::drop_byte, SerialFault::garble}) {
        SCOPED_TRACE(static_cast<int>(fault));
        LinkedLlc l(1);
        ASSERT_EQ(vaneInitLLC(&l.rec), 0);
        l.emu.inject(fault);
        // Each fault fails the level write with the same code.
        EXPECT_EQ(vane_llc_write(&l.rec, 300), ERR_LLC_INSTR_COMM);
        EXPECT_EQ(vane_llc_output(), 120) << "a refused level is not remembered";
        // Discards whatever the faulty exchange left on the line, so the next write starts with an
        // empty input.
        ASSERT_EQ(sio_clear_buffer(l.rec.llcInstrHandle), 0);
        EXPECT_EQ(vane_llc_write(&l.rec, 301), 0) << "the link works again";
    }
}

TEST(LlcInstrument, FailedFirstLevelClosesThePortButSucceeds)
{
    VirtualTime vt;
    LinkedLlc l(1);
    // Faults queue per exchange: the first exchange gets none, and the next one gets silence.
    l.emu.inject(SerialFault::none);
    l.emu.inject(SerialFault::silence); // the first level
    ASSERT_EQ(vaneInitLLC(&l.rec), 0);
    // Init still returned 0, but the failed level closed the port; writes and closes on that
    // record are then refused.
    EXPECT_EQ(l.rec.llcInstrHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(vane_llc_write(&l.rec, 5), ERR_INVALID_PARAM) << "a closed port";
    EXPECT_EQ(vane_llc_close(&l.rec), ERR_INVALID_PARAM) << "a closed port";
}

TEST(LlcInstrument, TypesAndStates)
{
    sys_info_t r{};
    r.llcInstrHandle = INVALID_HANDLE_VALUE;
    {
        CapturedMessages m;
        // A zeroed record has type 0: init succeeds and only prints that no hardware is present.
        EXPECT_EQ(vaneInitLLC(&r), 0);
        EXPECT_EQ(m.text(), "vaneInitLLC: No LLC hardware.  SW LLC Unavailable.\n");
    }
    r.llcInstrType = 3;
    EXPECT_EQ(vaneInitLLC(&r), ERR_INVALID_LLC_INSTR);
    // The record's handle is invalid, so send and reply refuse it.
    EXPECT_EQ(vane_llc_send(&r, "F"), ERR_INVALID_PARAM);
    EXPECT_EQ(vane_llc_reply(&r, "F", nullptr), ERR_INVALID_PARAM);

    LinkedLlc l(2);
    tundra_up = false;
    // The handle here was never opened, yet the answer is ERR_HW_FAIL, not ERR_INVALID_PARAM: the
    // board check comes first for type 2.
    EXPECT_EQ(vane_llc_write(&l.rec, 5), ERR_HW_FAIL) << "the Tundra board is not initialised";
    tundra_up = true;
    l.rec.llcInstrType = 0;
    // Type 0 accepts a level and sends nothing.
    EXPECT_EQ(vane_llc_write(&l.rec, 5), 0);
    l.rec.llcInstrType = 7;
    // Type 7 gets ERR_INVALID_LLC_INSTR despite the invalid handle, so the type is checked before
    // the handle.
    EXPECT_EQ(vane_llc_write(&l.rec, 5), ERR_INVALID_LLC_INSTR);
    // None of the three writes reached the device.
    EXPECT_TRUE(l.emu.requests().empty());
}

TEST(LlcInstrument, OpenFailureGivesCommError)
{
    sys_info_t r{};
    r.llcInstrType = 1;
    r.llcInstrHandle = INVALID_HANDLE_VALUE;
    char name[] = "/nonexistent/llc";
    r.llcInstrComm = name;
    // A port that cannot be opened gives the instrument's comm error, and the handle stays
    // invalid.
    EXPECT_EQ(vaneInitLLC(&r), ERR_LLC_INSTR_COMM);
    EXPECT_EQ(r.llcInstrHandle, INVALID_HANDLE_VALUE);
}

} // namespace
