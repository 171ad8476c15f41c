// The QDI51 board and the step-network readouts against the simulated CAN bus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cansim_position.h"
#include "common/handle_value.h"
#include "devices/can/can_library.h"
#include "platform/clock.h"
#include "qx/can.h"
#include "qx/can_nodes.h"
#include "qx/position.h"
#include "test_support.h"

namespace {

using qx::platform::ScopedClock;
using qx::platform::VirtualClock;
using qx::test::CapturedMessages;

// Infinity marks capture slots that received no position.
constexpr double inf = std::numeric_limits<double>::infinity();

class CanKinds : public ::testing::Test {
  protected:
    // Gives each test a fresh simulated bus with exactly one bridge, which it connects. It adds a
    // QDI51 board on node 48 and a step-network node 5, then resets the record with no port, a CAN
    // board and an air index of 1.0.
    void SetUp() override
    {
        cansim_reset();
        CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
        ASSERT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), 1);
        ASSERT_EQ(CAN_Connect(bridges[0].ipAddress), CAN_OK);
        cansim_add_qdi51_board(48);
        cansim_add_stepnet_node(5);
        sb_resetCal(&r);
        r.posPort = QX_INVALID_HANDLE;
        r.instrBdType = SB_BD_CAN;
        r.posAirIndex = 1.0;
        // The wall time is fixed on the virtual clock, so now() builds the same timestamp text
        // that the drivers print into their messages.
        vc.set_wall(qx::platform::Clock::wall_time(std::chrono::hours(24 * 365 * 50)));
    }
    void TearDown() override
    {
        cansim_reset();
        // Clears the pointers into this fixture's buffers before the fixture goes away.
        r.posInstrDevice = r.posInstrConfig = nullptr;
    }
    void qdi51(const char *device)
    {
        std::strcpy(device_, device);
        r.posInstrType = PI_QDI51;
        r.posInstrDevice = device_;
    }
    // The scale goes into posInstrConfig only when given; otherwise the earlier config pointer
    // stays.
    void stepnet(int kind, const char *node, const char *scale = nullptr)
    {
        std::strcpy(device_, node);
        r.posInstrType = kind;
        r.posInstrDevice = device_;
        if (scale) {
            std::strcpy(config_, scale);
            r.posInstrConfig = config_;
        }
    }
    // Writes exactly sizeof(T) bytes, so T sets the object's width: set<uint16_t> writes 2 bytes.
    template <class T> static void set(uint8_t node, uint16_t index, uint8_t sub, T v)
    {
        ASSERT_EQ(cansim_set_object(node, index, sub, &v, sizeof v), 0);
    }
    template <class T> static T get(uint8_t node, uint16_t index, uint8_t sub)
    {
        // The result of the read is not checked, so a failed read returns zero.
        T v{};
        cansim_get_object(node, index, sub, &v, sizeof v);
        return v;
    }
    // A snapshot of the transfer counters. Tests compare counts taken before and after a call.
    static cansim_stats_t stats()
    {
        cansim_stats_t s{};
        cansim_get_stats(&s);
        return s;
    }
    std::string now()
    {
        char t[QX_TIME_TEXT_SIZE];
        u_local_time_text(t);
        return t;
    }

    // vc is declared before use, so the ScopedClock is built after the clock it installs and
    // destroyed before it.
    VirtualClock vc;
    ScopedClock use{vc};
    char device_[32] = "";
    char config_[32] = "";
    sys_info_t r{};
};

TEST_F(CanKinds, Qdi51DeviceTextAndBoard)
{
    struct Case {
        const char *device;
        int rc;
        const char *text;
    };
    // Going by the messages, the first character is chan_id (1 or 2) and the second is chan_select
    // (1 to 3). "2" has no second character, so it fails on chan_select.
    const Case cases[] = {
        {"13", 0, ""},
        {"31", ERR_INVALID_PARAM,
         "First character of QDI51 device parameter is the chan_id; it must be '1' or '2'\n"
         "Error opening QDI51: ERR_INVALID_PARAM\n"},
        {"24", ERR_INVALID_PARAM,
         "Second character of QDI51 device parameter is the chan_select; it must be '1', '2' or '3'\n"
         "Error opening QDI51: ERR_INVALID_PARAM\n"},
        {"2", ERR_INVALID_PARAM,
         "Second character of QDI51 device parameter is the chan_select; it must be '1', '2' or '3'\n"
         "Error opening QDI51: ERR_INVALID_PARAM\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        CapturedMessages msgs;
        qdi51(c.device);
        // Reset on each pass so that a failed open is seen to leave the port invalid.
        r.posPort = QX_INVALID_HANDLE;
        EXPECT_EQ(pi_qdi51_open(&r), c.rc);
        EXPECT_EQ(msgs.text(), c.text);
        EXPECT_EQ(r.posPort, c.rc == 0 ? qx::handle_from_value(1) : QX_INVALID_HANDLE);
    }
    // A non-CAN board, a record of another kind and a null record each give their own error.
    r.instrBdType = SB_BD_TVR;
    EXPECT_EQ(pi_qdi51_open(&r), ERR_WRONG_INSTR_BOARD);
    r.posInstrType = PI_STEPNET;
    EXPECT_EQ(pi_qdi51_open(&r), ERR_INVALID_PARAM);
    EXPECT_EQ(pi_qdi51_open(nullptr), ERR_SYS_INFO_NOT_AVAIL);
}

TEST_F(CanKinds, Qdi51ReadsTheChannelAndChecksTheSelection)
{
    qdi51("13");
    double mm = 5;
    // Reading before open fails, because no port is set yet.
    EXPECT_EQ(pi_qdi51_read_pos(&r, 1.0, &mm), ERR_NO_POSITION_INSTR);
    ASSERT_EQ(pi_qdi51_open(&r), 0);
    set<int32_t>(48, 0x6020, 1, 256);
    set<int32_t>(48, 0x6020, 2, 999);
    // Only the 256 counts on sub-index 1 count: 256 × 2 × 6.32992e-7 / 512 × 1000 gives
    // 0.000632992 with an air index of 1.
    ASSERT_EQ(pi_qdi51_read_pos(&r, 1.0, &mm), 0);
    EXPECT_NEAR(mm, 0.000632992, 1e-15);

    CapturedMessages msgs;
    // A status word of 1 makes the read fail, sets mm to 0, and prints timed lines for the general
    // block and both channels.
    set<uint32_t>(48, 0x1002, 0, 1);
    mm = 5;
    EXPECT_EQ(pi_qdi51_read_pos(&r, 1.0, &mm), ERR_POS_INSTR_READ);
    EXPECT_EQ(mm, 0);
    const std::string t = now();
    EXPECT_EQ(msgs.text(), t + " QDI51 general errors:\n\t\tNo reference signal present\n" + t +
                               " QDI51 channel 1 errors:\n\t\tNo measurement signal present\n" + t +
                               " QDI51 channel 2 errors:\n\t\tNo measurement signal present\n");

    // Channel flags: channel 1 from bits 8..14 (the word shifted by 6), channel 2 from the low byte.
    qdi51("21");
    msgs.clear();
    // The word here is 0x1307. With device "21", only channel 1 reports errors, and the general
    // block prints its header with nothing under it.
    set<uint32_t>(48, 0x1002, 0, 0x1 | 0x2 | (0x04 | 0x08 | 0x40) << 6 | 0x04);
    EXPECT_EQ(pi_qdi51_read_pos(&r, 1.0, &mm), ERR_POS_INSTR_READ);
    EXPECT_EQ(msgs.text(),
              t + " QDI51 general errors:\n" + t +
                  " QDI51 channel 1 errors:\n\t\tQuadrature velocity error\n\t\tPosition overflow error\n");
}

// The library's own reset of the board (command 0x8000, then the busy byte until it
// clears) on the simulated board, which clears its error bit unless it is stuck.
TEST_F(CanKinds, Qdi51InitTrafficPerOption)
{
    qdi51("13");
    ASSERT_EQ(pi_qdi51_open(&r), 0);
    struct Case {
        uint8_t option;
        uint32_t status; // the status word the board shows
        bool stuck;      // a reset leaves the error
        int rc;
        uint32_t reads;  // status reads and busy polls
        uint32_t writes; // the reset command and the presets
        bool errorAfter; // the status word's error bit afterwards
    };
    // Option 0 with the error bit clear reads the status once and writes two presets. Option 2
    // skips status and reset, so the bit in 0x001 stays. Option 1 always resets, polls busy, then
    // checks. An error bit under option 0 gets a reset and a recheck. When the error is stuck, the
    // reset is the only write and the presets stay at 77.
    const Case cases[] = {
        {0, 0x106, false, 0, 1, 2, false},                // good: presets only
        {2, 0x001, false, 0, 0, 2, true},                 // any other option: presets, no status
        {1, 0x106, false, 0, 1 + 1, 1 + 2, false},        // reset, busy, check, presets
        {0, 0x107, false, 0, 1 + 1 + 1, 1 + 2, false},    // bad, reset clears it, presets
        {0, 0x001, true, ERR_POS_INSTR_INIT, 3, 1, true}, // bad, reset, still bad
    };
    for (const auto &c : cases) {
        // The trace packs option and status together: option 1 with 0x106 shows 1262.
        SCOPED_TRACE(int(c.option) * 1000 + int(c.status));
        // Both preset registers start at 77, so a preset to 0 can be seen.
        set<int32_t>(48, 0x6010, 1, 77);
        set<int32_t>(48, 0x6010, 2, 77);
        // The stuck flag makes the simulated reset keep the error bit.
        cansim_set_dmi(0, c.stuck, 0, 0);
        set<uint32_t>(48, 0x1002, 0, c.status);
        const bool preset = c.rc == 0;
        const cansim_stats_t before = stats();
        CapturedMessages msgs;
        EXPECT_EQ(pi_qdi51_init(&r, c.option), c.rc);
        EXPECT_EQ(stats().sdoReads - before.sdoReads, c.reads);
        EXPECT_EQ(stats().sdoWrites - before.sdoWrites, c.writes);
        EXPECT_EQ(get<int32_t>(48, 0x6010, 1), preset ? 0 : 77);
        EXPECT_EQ(get<int32_t>(48, 0x6010, 2), preset ? 0 : 77);
        EXPECT_EQ((get<uint32_t>(48, 0x1002, 0) & 1) != 0, c.errorAfter) << "a reset clears the error bit";
        if (c.rc != 0) {
            EXPECT_NE(
                msgs.text().find(now() + " pi_qdi51_init: Error initializing QDI51: ERR_POS_INSTR_INIT\n"),
                std::string::npos)
                << msgs.text();
        }
    }
}

TEST_F(CanKinds, Qdi51CaptureLimits)
{
    qdi51("11");
    ASSERT_EQ(pi_qdi51_open(&r), 0);
    std::vector<double> out(4, 0);
    struct Case {
        int capacity;
        uint32_t n;
        int rc;
    };
    // A capacity of 0 or below is a parameter error. A reported count of 0 or one above the
    // capacity is a read failure.
    const Case cases[] = {
        {0, 1, ERR_INVALID_PARAM},  {-5, 1, ERR_INVALID_PARAM},     {4, 0, ERR_POS_INSTR_READ},
        {2, 3, ERR_POS_INSTR_READ}, {4, 16385, ERR_POS_INSTR_READ},
    };
    for (const auto &c : cases) {
        // The trace packs both numbers: capacity 4 with n 16385 shows 416385.
        SCOPED_TRACE(c.capacity * 100000 + int(c.n));
        set<uint32_t>(48, 0x2002, 3, c.n);
        EXPECT_EQ(pi_qdi51_read_capture(&r, 1.0, out.data(), c.capacity), c.rc);
        if (c.capacity > 0) {
            // Every failure with a usable buffer still writes infinity to the first slot.
            EXPECT_EQ(out[0], inf);
        }
    }
    // Three captured counts, each big-endian on the wire: 256, -512, 0x01020304.
    const uint8_t wire[] = {0, 0, 1, 0, 0xFF, 0xFF, 0xFE, 0, 1, 2, 3, 4};
    ASSERT_EQ(cansim_set_object(48, 0x2002, 4, wire, sizeof wire), 0);
    set<uint32_t>(48, 0x2002, 3, 3);
    ASSERT_EQ(pi_qdi51_read_capture(&r, 1.0, out.data(), 4), 0);
    // The length per count at an air index of 1, so 256 counts give 0.000632992.
    const double perCount = 2 * 6.32992e-7 / 512 * 1000;
    EXPECT_NEAR(out[0], 256 * perCount, 1e-15);
    EXPECT_NEAR(out[1], -512 * perCount, 1e-15);
    // The tolerance is looser because 0x01020304 counts give a much larger length.
    EXPECT_NEAR(out[2], 0x01020304 * perCount, 1e-9);
    // Slots past the three delivered counts hold infinity.
    EXPECT_EQ(out[3], inf);
    // Three counts reported, two delivered: a failed read, no position made up.
    ASSERT_EQ(cansim_set_object(48, 0x2002, 4, wire, 8), 0);
    CapturedMessages msgs;
    EXPECT_EQ(pi_qdi51_read_capture(&r, 1.0, out.data(), 4), ERR_CAN_SDO_DMI_ERROR);
    EXPECT_EQ(msgs.text(),
              "can_sdo_read2 called by can_dmi_read_capture_buffer_array: err=ERR_CAN_SDO_DMI_ERROR, "
              "8 of 12 bytes transferred\n");
    // After the short transfer, every slot is infinity; no partial result is kept.
    for (double p : out)
        EXPECT_EQ(p, inf);
}

TEST_F(CanKinds, StepnetDeviceTexts)
{
    struct Case {
        const char *device; // null: none
        int rc;
        uint8_t node;
    };
    // Node IDs 1 to 127 are accepted. Out-of-range numbers, a sign, trailing text, empty text and
    // null are refused, with node left at 0.
    const Case cases[] = {{"5", 0, 5},
                          {"127", 0, 127},
                          {"128", ERR_INVALID_PARAM, 0},
                          {"320", ERR_INVALID_PARAM, 0},
                          {"0", ERR_INVALID_PARAM, 0},
                          {"-3", ERR_INVALID_PARAM, 0},
                          {"12x", ERR_INVALID_PARAM, 0},
                          {"", ERR_INVALID_PARAM, 0},
                          {nullptr, ERR_INVALID_PARAM, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device ? c.device : "null");
        CapturedMessages msgs;
        sys_info_t rec{};
        rec.posInstrDevice = const_cast<char *>(c.device);
        uint8_t node = 0;
        EXPECT_EQ(get_can_node_id_for_stepnet_device(&rec, &node), c.rc);
        EXPECT_EQ(node, c.node);
        if (!c.device) {
            EXPECT_EQ(msgs.text(), "get_can_node_id_for_stepnet_device: posInstrDevice value is NULL\n");
        } else if (c.rc != 0) {
            EXPECT_EQ(msgs.text(),
                      std::string("get_can_node_id_for_stepnet_device: posInstrDevice value \"") + c.device +
                          "\" is not a valid CAN node ID\n");
        }
    }
    // Zero, NaN, infinity, non-numbers, overflow and trailing text are all refused, and scale
    // stays 7.
    for (const char *bad : {"0", "nan", "inf", "abc", "1e999", "0.5x"}) {
        SCOPED_TRACE(bad);
        CapturedMessages msgs;
        sys_info_t rec{};
        rec.posInstrConfig = const_cast<char *>(bad);
        double scale = 7;
        EXPECT_EQ(get_scale_factor_for_stepnet_device(&rec, &scale), ERR_INVALID_PARAM);
        EXPECT_EQ(scale, 7);
        EXPECT_EQ(msgs.text(), std::string("get_scale_factor_for_stepnet_device: posInstrConfig value \"") +
                                   bad + "\" is not a valid scale factor\n");
    }
}

TEST_F(CanKinds, StepnetReadingsAndAverages)
{
    // The scale multiplies counts: 1000 at 0.5 gives 500.
    stepnet(PI_STEPNET, "5", "0.5");
    ASSERT_EQ(pi_stepnet_open(&r), 0);
    set<int32_t>(5, 0x2240, 0, 1000);
    double mm = 0;
    ASSERT_EQ(pi_stepnet_read_pos(&r, &mm), 0);
    EXPECT_EQ(mm, 500);
    // Status 0x80 makes the read fail.
    set<uint16_t>(5, 0x2190, 0, 0x80);
    EXPECT_EQ(pi_stepnet_read_pos(&r, &mm), ERR_POS_INSTR_READ);
    set<uint16_t>(5, 0x2190, 0, 0x5F); // bits outside 0xA0 are no error
    EXPECT_EQ(pi_stepnet_read_pos(&r, &mm), 0);
    // Cleared so the status does not affect the next readouts.
    set<uint16_t>(5, 0x2190, 0, 0);

    stepnet(PI_RENISHAW_STEPNET, "5");
    ASSERT_EQ(pi_renishaw_stepnet_open(&r), 0);
    set<int32_t>(5, 0x2240, 0, 64);
    // The length is divided by the air index: 64 × 2 × 6.32992e-7 / 64 × 1000 / 2 = 6.32992e-4 mm.
    ASSERT_EQ(pi_renishaw_stepnet_read_pos(&r, 2.0, &mm), 0);
    EXPECT_NEAR(mm, 6.32992e-7 * 1000, 1e-15);
    // Sums of large counts do not overflow.
    set<int32_t>(5, 0x2240, 0, INT32_MAX);
    ASSERT_EQ(pi_renishaw_stepnet_read_avg(&r, 1.0, 4, &mm), 0);
    EXPECT_NEAR(mm, 2 * 6.32992e-7 * INT32_MAX / 64 * 1000, 1e-6);
    // Zero samples are refused, and status 0x20 also makes an average fail.
    EXPECT_EQ(pi_renishaw_stepnet_read_avg(&r, 1.0, 0, &mm), ERR_INVALID_PARAM);
    set<uint16_t>(5, 0x2190, 0, 0x20);
    EXPECT_EQ(pi_renishaw_stepnet_read_avg(&r, 1.0, 2, &mm), ERR_POS_INSTR_READ);
}

// A refractive index of 0 or one that is not a finite number makes no position:
// refused before the board is asked, the output left as it was.
TEST_F(CanKinds, AnAirIndexOfZeroOrNotFiniteIsRefused)
{
    const double bad[] = {0.0, -0.0, std::nan(""), inf, -inf};
    qdi51("11");
    ASSERT_EQ(pi_qdi51_open(&r), 0);
    set<int32_t>(48, 0x6020, 1, 256);
    set<uint32_t>(48, 0x2002, 3, 1);
    for (double air : bad) {
        SCOPED_TRACE(air);
        // The read count is taken before each call; the unchanged count afterwards proves the
        // refusal happens before any transfer.
        const auto before = stats().sdoReads;
        double mm = 7;
        EXPECT_EQ(pi_qdi51_read_pos(&r, air, &mm), ERR_PARAM_OUT_OF_RANGE);
        double captured[2] = {7, 7};
        EXPECT_EQ(pi_qdi51_read_capture(&r, air, captured, 2), ERR_PARAM_OUT_OF_RANGE);
        // Even when refused, the capture marks its first slot as infinity.
        EXPECT_EQ(captured[0], inf);
        EXPECT_EQ(stats().sdoReads, before) << "nothing read";
    }
    double mm = 0;
    // A negative index only flips the sign: -0.000632992.
    ASSERT_EQ(pi_qdi51_read_pos(&r, -1.0, &mm), 0) << "a negative index is a number";
    EXPECT_NEAR(mm, -0.000632992, 1e-15);

    stepnet(PI_RENISHAW_STEPNET, "5");
    ASSERT_EQ(pi_renishaw_stepnet_open(&r), 0);
    set<int32_t>(5, 0x2240, 0, 64);
    for (double air : bad) {
        SCOPED_TRACE(air);
        double v = 7;
        EXPECT_EQ(pi_renishaw_stepnet_read_pos(&r, air, &v), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(pi_renishaw_stepnet_read_avg(&r, air, 2, &v), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(v, 7);
    }
}

TEST_F(CanKinds, StepnetInitTrafficPerOption)
{
    stepnet(PI_RENISHAW_STEPNET, "5");
    ASSERT_EQ(pi_renishaw_stepnet_open(&r), 0);
    // The control word is set to 0x10 so that option 1 can be seen to restore it.
    set<uint16_t>(5, 0x2194, 0, 0x10);

    set<int32_t>(5, 0x2240, 0, 1234);
    uint32_t reads = stats().sdoReads;
    // Option 2 writes position 0 without reading the status.
    ASSERT_EQ(pi_renishaw_stepnet_init(&r, 2), 0);
    EXPECT_EQ(stats().sdoReads, reads) << "option 2 reads no status";
    EXPECT_EQ(get<int32_t>(5, 0x2240, 0), 0);

    set<int32_t>(5, 0x2240, 0, 1234);
    reads = stats().sdoReads;
    uint32_t writes = stats().sdoWrites;
    ASSERT_EQ(pi_renishaw_stepnet_init(&r, 0), 0);
    // Option 0 reads the status once and writes the position once.
    EXPECT_EQ(stats().sdoReads - reads, 1u);
    EXPECT_EQ(stats().sdoWrites - writes, 1u);
    EXPECT_EQ(get<int32_t>(5, 0x2240, 0), 0);

    // Option 1: the reset pulse on the control word, a 100 ms and a 1 s wait.
    writes = stats().sdoWrites;
    auto t0 = vc.now();
    ASSERT_EQ(pi_renishaw_stepnet_init(&r, 1), 0);
    // The virtual clock moves exactly 1100 ms, so the waits take no real time.
    EXPECT_EQ(vc.now() - t0, std::chrono::milliseconds(1100));
    EXPECT_EQ(stats().sdoWrites - writes, 3u); // pulse, restore, position
    EXPECT_EQ(get<uint16_t>(5, 0x2194, 0), 0x10);

    // An error that a reset does not clear.
    set<uint16_t>(5, 0x2190, 0, 0x80);
    set<int32_t>(5, 0x2240, 0, 1234);
    CapturedMessages msgs;
    EXPECT_EQ(pi_renishaw_stepnet_init(&r, 0), ERR_POS_INSTR_INIT);
    // The failed init leaves the position at 1234 instead of zeroing it.
    EXPECT_EQ(get<int32_t>(5, 0x2240, 0), 1234);
    EXPECT_EQ(msgs.text(), now() + " pi_renishaw_stepnet_init: Error initializing: ERR_POS_INSTR_INIT\n");

    pi_renishaw_stepnet_close(&r);
    // After close, init reports that no position instrument is open.
    EXPECT_EQ(pi_renishaw_stepnet_init(&r, 2), ERR_NO_POSITION_INSTR);
}

// A refused transfer names the step-network operation of the readout's own kind.
TEST_F(CanKinds, StepnetTransferFailuresNameTheKindsOperation)
{
    struct Case {
        int kind;
        uint16_t index;
        int (*op)(sys_info_t *);
        const char *line;
    };
    const Case cases[] = {
        {PI_RENISHAW_STEPNET, 0x2190,
         [](sys_info_t *x) {
             double mm;
             return pi_renishaw_stepnet_read_pos(x, 1.0, &mm);
         },
         "can_sdo_read2 called by get_renishaw_status: "},
        {PI_RENISHAW_STEPNET, 0x2240,
         [](sys_info_t *x) {
             double mm;
             return pi_renishaw_stepnet_read_pos(x, 1.0, &mm);
         },
         "can_sdo_read2 called by get_renishaw_position: "},
        {PI_RENISHAW_STEPNET, 0x2240, [](sys_info_t *x) { return pi_renishaw_stepnet_init(x, 2); },
         "can_sdo_write2 called by set_renishaw_position: "},
        {PI_RENISHAW_STEPNET, 0x2194, [](sys_info_t *x) { return pi_renishaw_stepnet_init(x, 1); },
         "can_sdo_read2 called by reset_renishaw: "},
        {PI_STEPNET, 0x2190,
         [](sys_info_t *x) {
             double mm;
             return pi_stepnet_read_pos(x, &mm);
         },
         "can_sdo_read2 called by get_status: "},
        {PI_STEPNET, 0x2240,
         [](sys_info_t *x) {
             double mm;
             return pi_stepnet_read_pos(x, &mm);
         },
         "can_sdo_read2 called by get_position: "},
        {PI_STEPNET, 0x2240, [](sys_info_t *x) { return pi_stepnet_init(x, 2); },
         "can_sdo_write2 called by set_position: "},
        {PI_STEPNET, 0x2194, [](sys_info_t *x) { return pi_stepnet_init(x, 1); },
         "can_sdo_read2 called by reset_stepnet: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case reopens node 5 as its own kind before its transfer is made to fail.
        stepnet(c.kind, "5", "0.5");
        ASSERT_EQ(c.kind == PI_STEPNET ? pi_stepnet_open(&r) : pi_renishaw_stepnet_open(&r), 0);
        // The node now aborts every transfer of this index, sub-index 0, with the given code.
        // Setting the code back to 0 clears it.
        cansim_set_abort(5, c.index, 0, 0x06020000);
        CapturedMessages msgs;
        EXPECT_EQ(c.op(&r), ERR_CAN_SDO_DMI_ERROR);
        // Only the prefix naming the failing operation is checked.
        EXPECT_NE(msgs.text().find(c.line), std::string::npos) << msgs.text();
        cansim_set_abort(5, c.index, 0, 0);
    }
}

// A missing record or one of another kind fails open, init and close with the
// kind's failure line.
TEST_F(CanKinds, NullAndForeignRecordsGiveTheFailureLines)
{
    struct Case {
        const char *what;
        int (*op)(sys_info_t *);
        const char *line; // "<now> " is put before a line starting with '@'
    };
    const Case cases[] = {
        {"QDI51 open", pi_qdi51_open, "Error opening QDI51: %s\n"},
        {"KTX QDI51 open", [](sys_info_t *x) { return pi_ktx_qdi51_open(x, 0); },
         "Error opening KTX QDI51: %s\n"},
        {"QDI51 init", [](sys_info_t *x) { return pi_qdi51_init(x, 0); },
         "@pi_qdi51_init: Error initializing QDI51: %s\n"},
        {"KTX QDI51 init", [](sys_info_t *x) { return pi_ktx_qdi51_init(x, 0); },
         "@pi_ktx_qdi51_init: Error initializing KTX QDI51: %s\n"},
        {"QDI51 close", pi_qdi51_close, "Error closing QDI 51: %s\r\n"},
        {"KTX QDI51 close", pi_ktx_qdi51_close, "Error closing KTX QDI 51: %s\r\n"},
        {"Renishaw open", pi_renishaw_stepnet_open, "pi_renishaw_stepnet_open: %s\n"},
        {"Renishaw init", [](sys_info_t *x) { return pi_renishaw_stepnet_init(x, 0); },
         "@pi_renishaw_stepnet_init: Error initializing: %s\n"},
        {"Renishaw close", pi_renishaw_stepnet_close, "pi_renishaw_stepnet_close: %s\n"},
        {"StepNet open", pi_stepnet_open, "pi_stepnet_open: %s\n"},
        {"StepNet init", [](sys_info_t *x) { return pi_stepnet_init(x, 0); },
         "@pi_stepnet_init: Error initializing: %s\n"},
        {"StepNet close", pi_stepnet_close, "pi_stepnet_close: %s\n"},
    };
    // A record of this kind gives ERR_INVALID_PARAM, and a null record gives
    // ERR_SYS_INFO_NOT_AVAIL.
    r.posInstrType = PI_HEID; // a kind none of these drivers serves
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (sys_info_t *record : {static_cast<sys_info_t *>(nullptr), &r}) {
            const int expected = record ? ERR_INVALID_PARAM : ERR_SYS_INFO_NOT_AVAIL;
            // For example, "@pi_stepnet_init: Error initializing: %s\n" becomes the current time,
            // a space, then the text with %s replaced by the error name.
            std::string line = c.line[0] == '@' ? now() + " " + (c.line + 1) : std::string(c.line);
            line.replace(line.find("%s"), 2, u_error_name(expected));
            CapturedMessages msgs;
            EXPECT_EQ(c.op(record), expected);
            EXPECT_EQ(msgs.text(), line);
        }
    }
}

TEST_F(CanKinds, DispatchThroughAStepnet)
{
    stepnet(PI_STEPNET, "5", "0.001");
    set<int32_t>(5, 0x2240, 0, 777);
    // initDmi opens the step-network node and writes position 0 over the 777 set before.
    ASSERT_EQ(pi_dmiCtrl_initDmi(&r, 0), 0); // writes position 0
    EXPECT_EQ(r.posPort, qx::handle_from_value(1));
    set<int32_t>(5, 0x2240, 0, 2500);
    double um = 0;
    // 2500 counts × 0.001 mm = 2.5 mm, returned as 2500 µm.
    ASSERT_EQ(pi_dmiCtrl_getPos(&r, PI_UNIT_MICROMETER, &um), 0);
    EXPECT_NEAR(um, 2500, 1e-9);
}

} // namespace
