// Node object access on the simulated instrument: what each operation puts on the bus,
// what it reads back, and how refusals and absent nodes are reported.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

#include "can_nodes_fixture.h"
#include "devices/can/can_events.h"
#include "devices/can/can_nodes_internal.h"
#include "devices/can/can_seams.h"
#include "devices/can/can_sync.h"
#include "qx/ramps.h"

namespace {

using qx::test::CanNodesTest;
using Bytes = std::vector<uint8_t>;

// Checks the size first, so the start offset s.size() - tail.size() cannot wrap below zero. For
// example, "abc" and "bc" compare from offset 1 and match; a tail longer than s returns false
// without comparing.
bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An empty subclass, so every test starts from the fixture's set-up: the "tvr" instrument is
// connected, there is an SB_SYS_TVRCAN record with every node present, and bridge firmware is
// 1.12.
class CanNodes : public CanNodesTest {};

TEST_F(CanNodes, WritesPutTheirValueIntoTheNamedObject)
{
    // Shared by both trigger cases. In this file a trigger frame works out as trigStartAddr ×
    // cameraRate / (sampleClkFreq × 1000). Here that is 20000 × 30 / 1000000 = 0.6, which the code
    // sends as 1, so the expected bytes are {1, 0}.
    rr_ramp_hdr_t hdr{};
    hdr.trigStartAddr = 20000;
    hdr.cameraRate = 30.0f;
    hdr.sampleClkFreq = 1000.0f; // frame 0.6 rounds to 1
    // Each row names an operation and the node, index and subindex where its value should land.
    // Multi-byte values are little-endian: 0xBEEF becomes {0xEF, 0xBE}, 513 becomes {0x01, 0x02},
    // and -800 becomes 0xFCE0. Kilohertz rates are stored as hertz floats, so 2.5 becomes 2500.0f.
    // An inverted LED level stores the complement, so 0x00F0 becomes 0xFF0F.
    const struct {
        const char *what;
        const char *instrument;
        std::function<int(sys_info_t &)> op;
        uint8_t node;
        uint16_t index;
        uint8_t sub;
        Bytes bytes;
    } cases[] = {
        {"ramp select",
         "tvr",
         [](sys_info_t &s) { return can_write_ramp_select(&s, 3); },
         127,
         0x2001,
         0,
         {3}},
        {"ramp rate 2.5 kHz", "tvr", [](sys_info_t &s) { return can_write_ramp_rate(&s, 2, 2.5); }, 127,
         0x2005, 4, CanNodesTest::f32_bytes(2500.0f)},
        {"ramp trigger",
         "tvr",
         [&](sys_info_t &s) { return can_write_ramp_trigger(&s, 1, &hdr); },
         127,
         0x2004,
         2,
         {1, 0}},
        {"PIFOC offset",
         "tvr",
         [](sys_info_t &s) { return can_write_pifoc_offset(&s, 0xBEEF, 0); },
         127,
         0x2009,
         1,
         {0xEF, 0xBE}},
        {"bridge configuration",
         "tvr",
         [](sys_info_t &s) { return can_bridge_write_config(&s, 0x2345); },
         127,
         0x2010,
         2,
         {0x45, 0x23}},
        {"frame-grabber trigger",
         "tvr",
         [](sys_info_t &s) { return can_write_fg_trigger(&s, 0x0102); },
         127,
         0x2010,
         5,
         {0x02, 0x01}},
        {"sync generator", "tvr", [](sys_info_t &s) { return can_write_syncgen(&s, 59.94); }, 127, 0x2030, 0,
         CanNodesTest::f32_bytes(59.94f)},
        {"digital outputs",
         "tvr",
         [](sys_info_t &s) { return can_bridge_write_digitalout(&s, 0xA5); },
         127,
         0x6200,
         1,
         {0xA5}},
        {"PI ramp start", "tvr", [](sys_info_t &s) { return can_pi_ramp_start(&s); }, 127, 0x2041, 6, {1}},
        {"PZT select",
         "tvr",
         [](sys_info_t &s) { return can_write_pztramp_select(&s, 2); },
         62,
         0x2001,
         0,
         {2}},
        {"PZT rate", "tvr", [](sys_info_t &s) { return can_write_pztramp_rate(&s, 0, 0.5); }, 62, 0x2003, 4,
         CanNodesTest::f32_bytes(500.0f)},
        {"PZT trigger",
         "tvr",
         [&](sys_info_t &s) { return can_write_pztramp_trigger(&s, 3, &hdr); },
         62,
         0x2006,
         2,
         {1, 0}},
        {"PZT gain 3",
         "tvr",
         [](sys_info_t &s) { return can_write_pztramp_gain(&s, 1, 3, 16383); },
         62,
         0x2004,
         8,
         {0xFF, 0x3F}},
        {"large aperture gain 1",
         "tvr",
         [](sys_info_t &s) {
             // rampMux 1 sends the PZT gain write to node 52 instead of node 62, the node the
             // triple-PZT rows use.
             s.rampMux = 1;
             return can_write_pztramp_gain(&s, 0, 1, 0x1234);
         },
         52,
         0x2003,
         6,
         {0x34, 0x12}},
        {"LED set-up",
         "lyra",
         [](sys_info_t &s) { return can_write_led_setup(&s, 0x81); },
         61,
         0x2000,
         0,
         {0x81}},
        {"LED level inverted",
         "lyra",
         [](sys_info_t &s) { return can_write_llc(&s, 0x00F0, 1); },
         61,
         0x2001,
         0,
         {0x0F, 0xFF}},
        {"LED current limit",
         "lyra",
         [](sys_info_t &s) { return can_write_llc_avgcurlmt(&s, 1000); },
         61,
         0x2002,
         0,
         {0xE8, 0x03}},
        {"LED forward voltage",
         "lyra",
         [](sys_info_t &s) { return can_write_llc_fwdvlt(&s, 10000); },
         61,
         0x2004,
         0,
         {0x10, 0x27}},
        {"LED PWM frequency",
         "lyra",
         [](sys_info_t &s) { return can_write_llc_pwmfreq(&s, 1000000); },
         61,
         0x2006,
         0,
         {0x40, 0x42, 0x0F, 0x00}},
        {"ring-spot disk mode",
         "tvr",
         [](sys_info_t &s) { return can_write_rs_dd_mode(&s, 4); },
         68,
         0x2002,
         0,
         {4}},
        {"ring-spot current negative",
         "tvr",
         [](sys_info_t &s) { return can_write_rs_current(&s, -800); },
         68,
         0x2034,
         0,
         {0xE0, 0xFC}},
        {"zoom disk velocity", "tvr", [](sys_info_t &s) { return can_write_zoom_dd_targetVel(&s, 35.3); }, 70,
         0x2004, 0, CanNodesTest::f32_bytes(35.3f)},
        {"zoom keypress mode",
         "tvr",
         [](sys_info_t &s) { return can_write_zoom_keypress_mode(&s, 0x5); },
         70,
         0x2044,
         8,
         {0x5}},
        {"ND wheel level",
         "tvr",
         [](sys_info_t &s) { return can_write_ndw_llcLevel(&s, 513, 0); },
         64,
         0x2028,
         0,
         {0x01, 0x02}},
        {"ND wheel control",
         "tvr",
         [](sys_info_t &s) { return can_write_ndw_control(&s, 7); },
         64,
         0x2020,
         0,
         {7}},
        {"focus keypress mode",
         "tvr",
         [](sys_info_t &s) { return can_write_focus_keypress_mode(&s, 2); },
         64,
         0x2044,
         8,
         {2}},
        {"encoded zoom motion mode",
         "tvr",
         [](sys_info_t &s) { return tvr_enc_zoom_set_motion_mode(&s); },
         64,
         0x2002,
         0,
         {3}},
        {"encoded zoom upper limit",
         "tvr",
         [](sys_info_t &s) { return tvr_enc_zoom_set_soft_limits(&s, -5, 40000); },
         64,
         0x607D,
         2,
         {0x40, 0x9C, 0, 0}},
        {"encoded zoom lower limit",
         "tvr",
         [](sys_info_t &s) { return tvr_enc_zoom_set_soft_limits(&s, -5, 1); },
         64,
         0x607D,
         1,
         {0xFB, 0xFF, 0xFF, 0xFF}},
    };
    // Each row calls use() again, which resets the simulator and reconnects, so an object written
    // by an earlier row cannot satisfy a later one. The record type is always SB_SYS_TVRCAN; only
    // the simulated instrument changes between "tvr" and "lyra".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        use(c.instrument, SB_SYS_TVRCAN);
        // ASSERT leaves the whole test on the first failing operation, because comparing the
        // object would mean nothing after a refused write.
        ASSERT_EQ(c.op(si()), 0);
        // object() returns an empty vector when the simulator cannot read the object, so a write
        // that never reached it fails here.
        EXPECT_EQ(object(c.node, c.index, c.sub), c.bytes);
    }
}

TEST_F(CanNodes, ReadsDecodeTheObjectTheyName)
{
    // Each row preloads the given bytes into the node's object, then runs an operation that widens
    // its decoded result into a long long for one uniform comparison.
    const struct {
        const char *what;
        const char *instrument;
        uint8_t node;
        uint16_t index;
        uint8_t sub;
        Bytes bytes;
        std::function<int(sys_info_t &, long long &)> op;
        long long expected;
    } cases[] = {
        {"ramp status",
         "tvr",
         127,
         0x2000,
         0,
         {2},
         [](sys_info_t &s, long long &v) {
             int x = 0;
             int e = can_read_ramp_status(&s, &x);
             v = x;
             return e;
         },
         2},
        {"slot 3 valid",
         "tvr",
         127,
         0x2006,
         1,
         {1},
         [](sys_info_t &s, long long &v) {
             int x = 0;
             int e = can_read_ramp_valid(&s, 3, &x);
             v = x;
             return e;
         },
         1},
        {"bridge status",
         "tvr",
         127,
         0x2010,
         1,
         {0x48},
         [](sys_info_t &s, long long &v) {
             uint8_t x = 0;
             int e = can_read_bridge_status(&s, &x);
             v = x;
             return e;
         },
         0x48},
        {"PZT errchk",
         "tvr",
         62,
         0x1002,
         0,
         {1, 2, 3, 0x80},
         [](sys_info_t &s, long long &v) {
             // The four bytes {1, 2, 3, 0x80} are read little-endian, giving 0x80030201.
             uint32_t x = 0;
             int e = can_read_pztramp_errchk(&s, &x);
             v = x;
             return e;
         },
         0x80030201},
        {"LED level inverted",
         "lyra",
         61,
         0x2001,
         0,
         {0xFF, 0x00},
         [](sys_info_t &s, long long &v) {
             // With the invert flag, the raw bytes {0xFF, 0x00} (0x00FF) read back as 0xFF00.
             int x = 0;
             int e = can_read_llc(&s, &x, 1);
             v = x;
             return e;
         },
         0xFF00},
        {"turret",
         "lyra",
         63,
         0x2002,
         0,
         {4},
         [](sys_info_t &s, long long &v) {
             int x = 0;
             int e = can_read_turret(&s, &x);
             v = x;
             return e;
         },
         4},
        {"brush motor configuration",
         "lyra",
         63,
         0x2020,
         1,
         {0xF5, 0x0B},
         [](sys_info_t &s, long long &v) {
             // Both outputs are packed into one number as zoom × 10 + turret, so the expected 53
             // means zoom 5 and turret 3.
             int zoom = 0, turret = 0;
             int e = can_get_brmtr_config(&s, &zoom, &turret);
             v = zoom * 10 + turret;
             return e;
         },
         53},
        {"ring-spot maximum current",
         "tvr",
         68,
         0x2036,
         0,
         {0x20, 0x03},
         [](sys_info_t &s, long long &v) {
             // The bytes {0x20, 0x03} are 0x0320, which is 800.
             int x = 0;
             int e = can_read_rs_maxCurrent(&s, &x);
             v = x;
             return e;
         },
         800},
        {"ring-spot position 2 is position 1",
         "tvr",
         68,
         0x2047,
         0,
         {2},
         [](sys_info_t &s, long long &v) {
             int x = 0;
             int e = can_read_rs_pos(&s, &x);
             v = x;
             return e;
         },
         1},
        {"ND wheel status",
         "tvr",
         64,
         0x2021,
         0,
         {0x1A},
         [](sys_info_t &s, long long &v) {
             uint8_t x = 0;
             int e = can_read_ndw_status(&s, &x);
             v = x;
             return e;
         },
         0x1A},
        {"node revision",
         "tvr",
         64,
         0x1018,
         3,
         {0x03, 0x00, 0x04, 0x00},
         [](sys_info_t &s, long long &v) {
             // Object 0x1018 sub 3 holds {3, 0, 4, 0}. The expected 403 (major × 100 + minor)
             // shows that the high 16 bits give major 4 and the low 16 bits give minor 3.
             int major = 0, minor = 0;
             int e = can_read_version(&s, 64, &major, &minor);
             v = major * 100 + minor;
             return e;
         },
         403},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        use(c.instrument, SB_SYS_TVRCAN);
        // use() rebuilds the record, so the zoom type has to be set again after it in each row.
        si().canZoomType = CAN_CHANGER_MOTORIZED;
        set_object(c.node, c.index, c.sub, c.bytes);
        // A sentinel that no row expects, so a read that reports success without writing its
        // output still fails.
        long long value = -12345;
        ASSERT_EQ(c.op(si(), value), 0);
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(CanNodes, RefusedTransfersGiveTheFamilysCodeAndPrintTheAbortCode)
{
    const struct {
        const char *what;
        uint8_t node;
        std::function<int(sys_info_t &)> op;
        int code;
        // When the message is null, the row only checks that the abort code was printed.
        const char *message; // the tail, after any time stamp
    } cases[] = {
        {"ramp node", 127, [](sys_info_t &s) { return can_write_ramp_rate(&s, 0, 1.0); },
         ERR_CAN_SDO_RAMP_ERROR,
         "can_sdo_write2 called by can_write_ramp_rate: err=ERR_CAN_SDO_RAMP_ERROR, result=0, "
         "abortcode=06020000\n"},
        {"bridge objects", 127,
         [](sys_info_t &s) {
             // Left uninitialised because only the error code is checked.
             uint8_t v;
             return can_read_bridge_status(&s, &v);
         },
         ERR_CAN_SDO_BRIDGE_ERROR,
         "can_sdo_read2 called by can_read_bridge_status: err=ERR_CAN_SDO_BRIDGE_ERROR, result=0, "
         "abortcode=06020000\n"},
        {"triple PZT", 62, [](sys_info_t &s) { return can_pztramp_start(&s); }, ERR_CAN_SDO_PZT_ERROR,
         nullptr},
        {"large aperture", 52,
         [](sys_info_t &s) {
             s.rampMux = 1;
             return can_pztramp_start(&s);
         },
         ERR_CAN_SDO_LAP_ERROR, nullptr},
        {"ring-spot disk", 68, [](sys_info_t &s) { return can_write_rs_dd_control(&s, 1); },
         ERR_CAN_SDO_ROF_ERROR,
         "can_sdo_write2 called by can_write_dmd_motor1_control: err=ERR_CAN_SDO_DMD_ERROR, result=0, "
         "abortcode=06020000\n"},
        {"zoom disk", 70, [](sys_info_t &s) { return can_write_zoom_dd_mode(&s, 1); }, ERR_CAN_SDO_ZOOM_ERROR,
         nullptr},
        {"ND wheel", 64, [](sys_info_t &s) { return can_write_ndw_control(&s, 1); }, ERR_CAN_SDO_NDW_ERROR,
         nullptr},
        {"focus keypress", 64,
         [](sys_info_t &s) {
             uint8_t v;
             return can_read_focus_keypress_mode(&s, &v);
         },
         ERR_CAN_SDO_FZM_ERROR, nullptr},
        {"encoded zoom", 64, [](sys_info_t &s) { return tvr_enc_zoom_set_motion_mode(&s); },
         ERR_CAN_SDO_ENC_ZOOM_ERROR, nullptr},
        {"identity", 70,
         [](sys_info_t &s) {
             uint32_t v;
             return can_read_productID(&s, 70, &v);
         },
         ERR_CAN_ERROR, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        use("tvr", SB_SYS_TVRCAN);
        // Index 0xFFFF is used for every row, even though the operations touch different objects,
        // so each transfer to that node is aborted with code 0x06020000.
        cansim_set_abort(c.node, 0xFFFF, 0, 0x06020000);
        // Collects the text printed from here on, so only this row's output is checked.
        qx::test::CapturedMessages messages;
        EXPECT_EQ(c.op(si()), c.code);
        // Each error code belongs to its node family, but the printed line can come from an inner
        // call. For the ring-spot disk, the result is ERR_CAN_SDO_ROF_ERROR, while the line names
        // can_write_dmd_motor1_control and ERR_CAN_SDO_DMD_ERROR.
        if (c.message)
            EXPECT_TRUE(ends_with(messages.text(), c.message)) << messages.text();
        else
            EXPECT_NE(messages.text().find("abortcode=06020000\n"), std::string::npos) << messages.text();
    }
}

TEST_F(CanNodes, AReadThatCarriesFewerBytesThanAskedIsAFailedRead)
{
    // The node holds two bytes where four are read: the transfer completes short.
    use("tvr", SB_SYS_TVRCAN);
    // The product ID at 0x1018 sub 2 is read as four bytes; only two are stored here, so the
    // transfer completes short.
    const uint8_t half[] = {0x34, 0x12};
    ASSERT_EQ(cansim_set_object(70, 0x1018, 2, half, sizeof half), 0);
    qx::test::CapturedMessages messages;
    // A sentinel showing that a short read leaves the output untouched.
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(can_read_productID(&si(), 70, &v), ERR_CAN_ERROR);
    EXPECT_EQ(messages.text(), "can_sdo_read2 called by can_read_productID: err=ERR_CAN_ERROR, 2 of 4 bytes "
                               "transferred\n");
    EXPECT_EQ(v, 0xDEADBEEFu);
    // With all four bytes present, the same read succeeds and decodes them little-endian as
    // 0x12345678.
    const uint8_t whole[] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(cansim_set_object(70, 0x1018, 2, whole, sizeof whole), 0);
    EXPECT_EQ(can_read_productID(&si(), 70, &v), 0);
    EXPECT_EQ(v, 0x12345678u);
}

TEST_F(CanNodes, LibraryFailuresAreMappedAndReadsPrintPlain)
{
    // Makes the library's read call return CAN_STATUS_TIMEOUT, which the code maps to
    // ERR_CAN_TIMEOUT.
    cansim_fail_call("CAN_SDORead", CAN_STATUS_TIMEOUT, 1);
    qx::test::CapturedMessages messages;
    int status = -1;
    EXPECT_EQ(can_read_ramp_status(&si(), &status), ERR_CAN_TIMEOUT);
    // The read's message is compared whole, so it carries no prefix.
    EXPECT_EQ(messages.text(), "can_sdo_read2 called by can_read_ramp_status: err=ERR_CAN_TIMEOUT\n");
    EXPECT_EQ(status, -1);

    // Clears the read's text so the write's message is checked on its own.
    messages.clear();
    cansim_fail_call("CAN_SDOWrite", CAN_STATUS_NOT_CONNECTED, 1);
    EXPECT_EQ(can_ramp_start(&si()), ERR_CAN_NOT_CONNECTED);
    // The write's line is matched by its tail after a space, because something is printed before
    // it.
    EXPECT_TRUE(
        ends_with(messages.text(), " can_sdo_write2 called by can_ramp_start: err=ERR_CAN_NOT_CONNECTED\n"))
        << messages.text();
}

TEST_F(CanNodes, AbsentNodesAreReportedBeforeAnyTraffic)
{
    const struct {
        const char *what;
        int flag;
        std::function<int(sys_info_t &)> op;
        const char *message;
        // Tells whether the message follows a time stamp or stands alone.
        bool stamped;
    } cases[] = {
        {"ring-spot", SB_PRESENT_DD_RS, [](sys_info_t &s) { return can_write_rs_current(&s, 10); },
         "can_write_rs_current: CAN Ring-of-Fire and Diffuser Disk node is not available\n", true},
        {"zoom disk", SB_PRESENT_DD_ZOOM, [](sys_info_t &s) { return can_write_zoom_dd_targetVel(&s, 50); },
         "can_write_zoom_dd_targetVel: CAN Zoom and Diffuser Disk node is not available\n", true},
        {"ND wheel", SB_PRESENT_FOCUS_NDW, [](sys_info_t &s) { return can_home_ndw(&s, 1, 10000); },
         "can_home_ndw: CAN Focus and ND Wheel node is not available\n", true},
        {"triple PZT", SB_PRESENT_TRIPLE_PZT, [](sys_info_t &s) { return can_write_pztramp_select(&s, 0); },
         "The triple PZT node is not available\n", false},
        {"large aperture", SB_PRESENT_LARGE_AP,
         [](sys_info_t &s) {
             s.rampMux = 1;
             return can_pztramp_start(&s);
         },
         "The large aperture PZT power node is not available\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        use("tvr", SB_SYS_TVRCAN);
        // use() has just set every flag, so only this node is absent.
        si().nodePresent[c.flag] = 0;
        uint32_t before = transfers();
        qx::test::CapturedMessages messages;
        EXPECT_EQ(c.op(si()), ERR_CAN_NODE_NOT_AVAIL);
        // An unchanged transfer count shows the presence check comes before any SDO traffic.
        EXPECT_EQ(transfers(), before);
        if (c.stamped) {
            EXPECT_TRUE(ends_with(messages.text(), std::string(" ") + c.message)) << messages.text();
            // The output must be more than 10 characters longer than the message, which is the
            // room the time stamp takes.
            EXPECT_GT(messages.text().size(), std::string(c.message).size() + 10); // a time stamp came first
        } else {
            EXPECT_EQ(messages.text(), c.message);
        }
    }
    // rampMux 1 picks the large-aperture node, as the rows above show. A value of 2 is refused as
    // an invalid parameter before any node is chosen.
    si().rampMux = 2;
    qx::test::CapturedMessages messages;
    EXPECT_EQ(can_pztramp_start(&si()), ERR_INVALID_PARAM);
    EXPECT_EQ(messages.text(), "Invalid parameter si->rampMux=2\n");
}

TEST_F(CanNodes, ArgumentsOutsideTheirRangeAreRefusedWithoutTraffic)
{
    rr_ramp_hdr_t far{};
    // 65537000 × 1 / (1 × 1000) gives frame 65537. Cut to 16 bits, it would wrap to 1.
    far.trigStartAddr = 65537 * 1000;
    far.cameraRate = 1.0f;
    far.sampleClkFreq = 1.0f; // frame 65537: must not pass as 1
    rr_ramp_hdr_t no_rate = far;
    no_rate.sampleClkFreq = 0.0f;
    // With a zero sample clock and a zero address, the frame is 0 / 0, which is not a number and
    // has to be refused.
    no_rate.trigStartAddr = 0; // 0 / 0
    rr_ramp_hdr_t backwards = far;
    // -2000 × 1 / 1000 gives frame -2.
    backwards.trigStartAddr = -2000;
    uint16_t points[2] = {1, 2};
    // One entry past the ramp limit, so the 16385-point rows read inside the vector.
    std::vector<uint16_t> many(CAN_RAMP_POINTS + 1, 7);
    const struct {
        const char *what;
        std::function<int(sys_info_t &)> op;
        int code;
    } cases[] = {
        {"rate 200.5", [](sys_info_t &s) { return can_write_ramp_rate(&s, 0, 200.5); },
         ERR_PARAM_OUT_OF_RANGE},
        {"rate NaN", [](sys_info_t &s) { return can_write_ramp_rate(&s, 0, std::nan("")); },
         ERR_PARAM_OUT_OF_RANGE},
        {"PZT rate NaN", [](sys_info_t &s) { return can_write_pztramp_rate(&s, 0, std::nan("")); },
         ERR_PARAM_OUT_OF_RANGE},
        {"PZT rate -1", [](sys_info_t &s) { return can_write_pztramp_rate(&s, 0, -1.0); },
         ERR_PARAM_OUT_OF_RANGE},
        {"PZT rate 1e300", [](sys_info_t &s) { return can_write_pztramp_rate(&s, 0, 1e300); },
         ERR_PARAM_OUT_OF_RANGE},
        {"slot 255 (not loaded)", [&](sys_info_t &s) { return can_write_ramp_data(&s, 255, points, 2); },
         ERR_INVALID_PARAM},
        {"slot 4", [](sys_info_t &s) { return can_write_ramp_select(&s, 4); }, ERR_INVALID_PARAM},
        {"slot -1 valid",
         [](sys_info_t &s) {
             int v;
             return can_read_ramp_valid(&s, -1, &v);
         },
         ERR_INVALID_PARAM},
        {"PZT slot 4", [](sys_info_t &s) { return can_write_pztramp_gain(&s, 4, 1, 0); }, ERR_INVALID_PARAM},
        {"no ramp points", [&](sys_info_t &s) { return can_write_ramp_data(&s, 0, points, 0); },
         ERR_PARAM_OUT_OF_RANGE},
        {"16385 ramp points", [&](sys_info_t &s) { return can_write_ramp_data(&s, 0, many.data(), 16385); },
         ERR_PARAM_OUT_OF_RANGE},
        {"16385 PZT points", [&](sys_info_t &s) { return can_write_pztramp_data(&s, 0, many.data(), 16385); },
         ERR_PARAM_OUT_OF_RANGE},
        {"trigger frame 65537", [&](sys_info_t &s) { return can_write_ramp_trigger(&s, 0, &far); },
         ERR_PARAM_OUT_OF_RANGE},
        {"trigger frame 0/0", [&](sys_info_t &s) { return can_write_pztramp_trigger(&s, 0, &no_rate); },
         ERR_PARAM_OUT_OF_RANGE},
        {"negative trigger frame", [&](sys_info_t &s) { return can_write_ramp_trigger(&s, 0, &backwards); },
         ERR_PARAM_OUT_OF_RANGE},
        {"PZT gain 16384", [](sys_info_t &s) { return can_write_pztramp_gain(&s, 0, 1, 16384); },
         ERR_PARAM_OUT_OF_RANGE},
        {"PZT gain channel 4", [](sys_info_t &s) { return can_write_pztramp_gain(&s, 0, 4, 1); },
         ERR_INVALID_PARAM},
        {"disk mode 5", [](sys_info_t &s) { return can_write_zoom_dd_mode(&s, 5); }, ERR_INVALID_PARAM},
        {"disk velocity 9", [](sys_info_t &s) { return can_write_zoom_dd_targetVel(&s, 9.0); },
         ERR_PARAM_OUT_OF_RANGE},
        {"PI ramp 0", [](sys_info_t &s) { return can_write_pi_ramp_select(&s, 0); }, ERR_PARAM_OUT_OF_RANGE},
        {"syncgen 100001", [](sys_info_t &s) { return can_write_syncgen(&s, 100001); },
         ERR_PARAM_OUT_OF_RANGE},
    };
    // There is no use() between rows. The record carries over, but every row is refused before it
    // reaches the bus.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t before = transfers();
        qx::test::CapturedMessages messages;
        EXPECT_EQ(c.op(si()), c.code);
        EXPECT_EQ(transfers(), before);
    }
}

// 200 kHz bounds the ramp node's rate only: a PZT ramp node takes a faster one.
TEST_F(CanNodes, PztRampRateHasNoBoundOfTheRampNode)
{
    // 250 kHz is written to node 62 as 250000.0f in hertz.
    ASSERT_EQ(can_write_pztramp_rate(&si(), 0, 250.0), 0);
    EXPECT_EQ(object(62, 0x2003, 4), CanNodesTest::f32_bytes(250000.0f));
    // The same rate on the ramp node is above its 200 kHz bound.
    EXPECT_EQ(can_write_ramp_rate(&si(), 0, 250.0), ERR_PARAM_OUT_OF_RANGE);
}

TEST_F(CanNodes, OutOfRangeMessagesShowTheValueComputed)
{
    rr_ramp_hdr_t hdr{};
    hdr.trigStartAddr = 65537 * 1000;
    hdr.cameraRate = 1.0f;
    hdr.sampleClkFreq = 1.0f;
    qx::test::CapturedMessages messages;
    // The message shows the frame as computed, 65537, not a wrapped value.
    EXPECT_EQ(can_write_ramp_trigger(&si(), 0, &hdr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(messages.text(),
              "can_write_ramp_trigger: calculated frameNumber=65537 outside of valid range\n");
    messages.clear();
    EXPECT_EQ(can_write_pztramp_trigger(&si(), 0, &hdr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(messages.text(),
              "can_write_pztramp_trigger: calculated frameNumber=65537 outside of valid range [0,16383]\n");
    messages.clear();
    // The ring-spot mode write is reported under the motor function it calls,
    // can_write_dmd_motor1_mode.
    EXPECT_EQ(can_write_rs_dd_mode(&si(), 5), ERR_INVALID_PARAM);
    EXPECT_EQ(messages.text(), "can_write_dmd_motor1_mode: invalid mode=5\n");
}

TEST_F(CanNodes, ArdenPhNodesCountHalfFrames)
{
    // Rebuilds the record as SB_SYS_ARDENPH while the simulated instrument stays "tvr".
    instrument_record(SB_SYS_ARDENPH);
    rr_ramp_hdr_t hdr{};
    hdr.trigStartAddr = 20000;
    hdr.cameraRate = 30.0f;
    hdr.sampleClkFreq = 1000.0f;
    // The frame 0.6 becomes 1, and ArdenPh sends 2 × 1 + 1 = 3, so the bytes are {3, 0}.
    ASSERT_EQ(can_write_pztramp_trigger(&si(), 0, &hdr), 0);
    EXPECT_EQ(object(62, 0x2003, 2), (Bytes{3, 0}));
    // Frame 8192 would be sent as 16385: refused.
    hdr.trigStartAddr = 8192 * 1000;
    hdr.cameraRate = 1.0f;
    hdr.sampleClkFreq = 1.0f;
    EXPECT_EQ(can_write_pztramp_trigger(&si(), 0, &hdr), ERR_PARAM_OUT_OF_RANGE);
    // Frame 8191 sends 16383, which is 0x3FFF and the highest accepted value.
    hdr.trigStartAddr = 8191 * 1000;
    ASSERT_EQ(can_write_pztramp_trigger(&si(), 0, &hdr), 0);
    EXPECT_EQ(object(62, 0x2003, 2), (Bytes{0xFF, 0x3F}));
}

TEST_F(CanNodes, RampDataFillsTheBlockWithTheLastPoint)
{
    uint16_t points[3] = {0x0102, 0x0304, 0xABCD};
    // Slot 2's block on the ramp node is object 0x2005 sub 5.
    ASSERT_EQ(can_write_ramp_data(&si(), 2, points, 3), 0);
    Bytes block = object(127, 0x2005, 5);
    // The ramp node always gets a whole block of 16384 two-byte points, however few points were
    // given.
    ASSERT_EQ(block.size(), 32768u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 6), (Bytes{0x02, 0x01, 0x04, 0x03, 0xCD, 0xAB}));
    // Every point after the third repeats the last point, 0xABCD.
    for (size_t i = 6; i < block.size(); i += 2) {
        ASSERT_EQ(block[i], 0xCD) << i;
        ASSERT_EQ(block[i + 1], 0xAB) << i;
    }

    std::vector<uint16_t> full(CAN_RAMP_POINTS);
    for (size_t i = 0; i < full.size(); ++i)
        full[i] = uint16_t(i * 3);
    ASSERT_EQ(can_write_pztramp_data(&si(), 1, full.data(), CAN_RAMP_POINTS), 0);
    block = object(62, 0x2004, 5);
    ASSERT_EQ(block.size(), 32768u);
    // The last point of a full ramp is 16383 × 3 = 49149 (0xBFFD), stored as 0xFD then 0xBF.
    EXPECT_EQ(block[2 * 16383], uint8_t((16383 * 3) & 0xFF));
    EXPECT_EQ(block[2 * 16383 + 1], uint8_t((16383 * 3) >> 8));
    // After a full write, a five-point write replaces the object with 10 bytes, with no padding.
    ASSERT_EQ(can_write_pztramp_data(&si(), 1, full.data(), 5), 0);
    EXPECT_EQ(object(62, 0x2004, 5).size(), 10u); // the PZT node takes the ramp's own length
}

TEST_F(CanNodes, BoardTypeIsCheckedFirst)
{
    // With this board type, the ramp, PZT and LED calls return ERR_WRONG_INSTR_BOARD, while the
    // node-64 motor and ND wheel reads return ERR_INVALID_PARAM. None of them causes a transfer.
    si().instrBdType = SB_BD_TVR;
    uint32_t before = transfers();
    int v = 0;
    uint8_t b = 0;
    EXPECT_EQ(can_ramp_start(&si()), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_read_pztramp_status(&si(), &v), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_write_llc(&si(), 1, 0), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_read_dmd_motor2_status(&si(), 64, &b), ERR_INVALID_PARAM);
    EXPECT_EQ(can_read_ndw_status(&si(), &b), ERR_INVALID_PARAM);
    EXPECT_EQ(transfers(), before);
}

TEST_F(CanNodes, FirmwareVersionsCompareAsPairs)
{
    using qx::can::version_at_least;
    const struct {
        int major, minor, want_major, want_minor;
        bool at_least;
    } cases[] = {
        {8, 0, 7, 3, true},  {7, 3, 7, 3, true},    {7, 2, 7, 3, false},  {6, 9, 7, 3, false},
        {7, 0, 6, 6, true},  {6, 5, 6, 6, false},   {11, 0, 10, 9, true}, {10, 8, 10, 9, false},
        {2, 0, 1, 12, true}, {1, 11, 1, 12, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // Versions compare as pairs, major first. 11.0 is at least 10.9 even though 0 < 9, and 6.9
        // is below 7.3 even though 9 > 3.
        EXPECT_EQ(version_at_least(c.major, c.minor, c.want_major, c.want_minor), c.at_least);
    }
    // The frame-grabber trigger shrinks to one byte only on firmware up to 1.11.
    const struct {
        uint8_t major, minor;
        size_t bytes;
    } fg[] = {{1, 11, 1}, {1, 12, 2}, {2, 0, 2}, {0, 5, 1}};
    for (const auto &c : fg) {
        SCOPED_TRACE(int(c.major) * 100 + c.minor);
        // The bridge firmware version is kept in the fixture's CAN information, not in the record,
        // so it can change between writes without rebuilding anything.
        canInfo_.fwMajor = c.major;
        canInfo_.fwMinor = c.minor;
        ASSERT_EQ(can_write_fg_trigger(&si(), 0x77), 0);
        // Firmware 1.11 and 0.5 write one byte; 1.12 and 2.0 write two.
        EXPECT_EQ(object(127, 0x2010, 5).size(), c.bytes);
    }
}

// The PI ramp status has an object of its own only on bridges whose firmware major
// and minor are both above 5; a bridge without that object (7.0, 10.3) reads the PI
// ramp record's status.
TEST_F(CanNodes, PiStatusObjectFollowsMajorAndMinorAboveFive)
{
    sb_pifoc_t pifoc{};
    pifoc.pifocType = 2;
    // PI type 2 makes the ramp calls work through the PI controller's objects on node 127.
    si().pifoc = &pifoc;
    const struct {
        uint8_t major, minor;
        const char *kept; // the status objects the bridge has
        int status;
    } cases[] = {{6, 6, "own", 3},    {7, 6, "own", 3},    {7, 0, "legacy", 0}, {10, 3, "legacy", 0},
                 {6, 5, "legacy", 0}, {5, 9, "legacy", 0}, {7, 0, "both", 0},   {6, 6, "both", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + c.kept);
        // Sets which PI status objects the simulated bridge has: its own (0x2040 sub 0), the
        // legacy one (0x2041 sub 11), or both.
        ASSERT_EQ(cansim_control((std::string("pi-status ") + c.kept + "\n").c_str()), 0);
        // Only the objects the bridge has are preloaded. The own object's {1, 0} reads as status
        // 3, and the legacy {0, 0} reads as 0.
        if (std::string(c.kept) != "legacy")
            set_object(127, 0x2040, 0, {1, 0});
        if (std::string(c.kept) != "own")
            set_object(127, 0x2041, 11, {0, 0});
        // The "both" rows show that firmware decides which object is read. 7.0 still gets the
        // legacy 0 and 6.6 gets 3, even though both objects exist.
        canInfo_.fwMajor = c.major;
        canInfo_.fwMinor = c.minor;
        int status = -1;
        ASSERT_EQ(can_read_ramp_status(&si(), &status), 0);
        EXPECT_EQ(status, c.status);
    }
    ASSERT_EQ(cansim_control("pi-status both\n"), 0);
    // The PI controller keeps its ramps: valid without asking, slot is the ramp number.
    uint32_t before = transfers();
    int valid = 0;
    // Slot 7 reads as valid with no transfer.
    ASSERT_EQ(can_read_ramp_valid(&si(), 7, &valid), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(transfers(), before);
    // The slot number itself is written to 0x2041 sub 1. Type 2 accepts 100 and refuses 101, and
    // type 1 refuses 16.
    ASSERT_EQ(can_write_ramp_select(&si(), 100), 0);
    EXPECT_EQ(object(127, 0x2041, 1), Bytes{100});
    EXPECT_EQ(can_write_ramp_select(&si(), 101), ERR_PARAM_OUT_OF_RANGE);
    pifoc.pifocType = 1;
    EXPECT_EQ(can_write_ramp_select(&si(), 16), ERR_PARAM_OUT_OF_RANGE);
    // PIFOC offsets do not apply.
    before = transfers();
    // The offset call succeeds without any transfer.
    EXPECT_EQ(can_write_pifoc_offset(&si(), 5, 1), 0);
    EXPECT_EQ(transfers(), before);
}

TEST_F(CanNodes, AlignDiodeFollowsTheFirmware)
{
    // On firmware 10.8, turning the diode on clears bit 0 of the digital outputs (0x81 becomes
    // 0x80), and turning it off sets the bit again.
    canInfo_.fwMajor = 10;
    canInfo_.fwMinor = 8;
    set_object(127, 0x6200, 1, {0x81});
    ASSERT_EQ(can_set_align_illumination_diode(&si(), 1), 0);
    EXPECT_EQ(object(127, 0x6200, 1), Bytes{0x80});
    ASSERT_EQ(can_set_align_illumination_diode(&si(), 0), 0);
    EXPECT_EQ(object(127, 0x6200, 1), Bytes{0x81});
    // On 11.0, the call writes 1 to 0x6240 sub 1 and 0x6220 sub 1, and leaves 0x6200 alone.
    canInfo_.fwMajor = 11;
    canInfo_.fwMinor = 0; // newer in spite of its minor number
    ASSERT_EQ(can_set_align_illumination_diode(&si(), 1), 0);
    EXPECT_EQ(object(127, 0x6240, 1), Bytes{1});
    EXPECT_EQ(object(127, 0x6220, 1), Bytes{1});
    EXPECT_EQ(object(127, 0x6200, 1), Bytes{0x81});
    // With major 0, the call returns 0 and makes no transfer.
    canInfo_.fwMajor = 0;
    uint32_t before = transfers();
    EXPECT_EQ(can_set_align_illumination_diode(&si(), 1), 0);
    EXPECT_EQ(transfers(), before);
}

TEST_F(CanNodes, ZoomReadsOfAnEncodedZoomUseThePositionTable)
{
    // The encoded-zoom instrument with a D7 brush motor product ID. The encoded zoom type makes
    // zoom reads go through the position table.
    use("lyra-encoded", SB_SYS_LYRA60);
    canInfo_.brushMotorProductId = qx::can::kBrushMotorProductD7;
    si().canZoomType = CAN_CHANGER_ENCODED;
    // Clears the tracked zoom so that lastZoom can only come from this read.
    qx::can::reset_zoom_tracking();
    // Raw value 1 maps to position 6 through the table, and the read records it as lastZoom.
    set_object(63, 0x2012, 0, {1});
    int position = -1;
    ASSERT_EQ(can_read_zoom(&si(), &position), 0);
    EXPECT_EQ(position, 6);
    EXPECT_EQ(qx::can::decoder_state().lastZoom, 6);
    // Raw value 8 has no table entry and is refused as out of range.
    set_object(63, 0x2012, 0, {8});
    EXPECT_EQ(can_read_zoom(&si(), &position), ERR_PARAM_OUT_OF_RANGE);
    int all[6];
    int count = 0;
    // Reading all zoom positions is refused for an encoded zoom.
    EXPECT_EQ(can_read_all_zoom(&si(), all, &count), ERR_INVALID_PARAM);

    use("lyra", SB_SYS_LYRA60);
    si().canZoomType = CAN_CHANGER_MOTORIZED;
    // On the motorized zoom, raw value 15 reads as -2.
    set_object(63, 0x2012, 0, {15});
    ASSERT_EQ(can_read_zoom(&si(), &position), 0);
    EXPECT_EQ(position, -2);
    set_object(63, 0x2015, 0, {1, 15, 3, 4, 5, 6});
    // The brush motor configuration gives a count of 4, so only the first four of the six stored
    // positions come back, with 15 again read as -2.
    set_object(63, 0x2020, 1, {4, 5});
    ASSERT_EQ(can_read_all_zoom(&si(), all, &count), 0);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(all[0], 1);
    EXPECT_EQ(all[1], -2);
    EXPECT_EQ(all[3], 4);
    si().canZoomType = CAN_CHANGER_NONE;
    // With no zoom changer, the read returns ERR_ZOOM_NOT_AVAILABLE.
    EXPECT_EQ(can_read_zoom(&si(), &position), ERR_ZOOM_NOT_AVAILABLE);
}

// Counted by the signal_activity seam and reset by the test before use.
std::atomic<int> activity_signals{0};
// Returned by the agc_running seam, so the test can switch AGC on and off between calls.
bool agc_running_now = false;

TEST_F(CanNodes, ActivityIsSignalledExceptForAgcLevelWrites)
{
    qx::can::CanSeams seams;
    seams.signal_activity = [] { ++activity_signals; };
    seams.agc_running = [] { return agc_running_now; };
    // Keeps these seams installed until the end of the test.
    qx::can::ScopedCanSeams scoped(seams);
    activity_signals = 0;
    agc_running_now = false;
    // A level write with AGC stopped signals activity once.
    ASSERT_EQ(can_write_ndw_llcLevel(&si(), 10, 0), 0);
    EXPECT_EQ(activity_signals.load(), 1);
    agc_running_now = true;
    // The same write while AGC runs does not signal.
    ASSERT_EQ(can_write_ndw_llcLevel(&si(), 11, 0), 0);
    EXPECT_EQ(activity_signals.load(), 1);
    uint8_t status = 0;
    // A status read signals even while AGC runs; only level writes are exempt.
    ASSERT_EQ(can_read_ndw_status(&si(), &status), 0);
    EXPECT_EQ(activity_signals.load(), 2);
    // The flag is global, so it is set back to false for later tests.
    agc_running_now = false;
}

TEST_F(CanNodes, NdWheelLevelWriteRearmsTheStoppedEvent)
{
    ASSERT_TRUE(qx::can::create_ndwheel_stopped_event());
    auto stopped = qx::can::ndwheel_stopped_event();
    // The event starts set.
    ASSERT_TRUE(stopped->is_set());
    // Aborts only writes to 0x2028 sub 0 on node 64.
    cansim_set_abort(64, 0x2028, 0, 0x06040043);
    // The refusal maps to ERR_CAN_SDO_NDW_ERROR and leaves the event set.
    EXPECT_EQ(can_write_ndw_llcLevel(&si(), 10, 0), ERR_CAN_SDO_NDW_ERROR);
    EXPECT_TRUE(stopped->is_set()); // a refused write moves nothing
    // Abort code 0 lets transfers to that object through again.
    cansim_set_abort(64, 0x2028, 0, 0);
    ASSERT_EQ(can_write_ndw_llcLevel(&si(), 10, 1), 0);
    EXPECT_FALSE(stopped->is_set()); // nothing decodes the wheel's PDOs here
    // With the invert flag, 10 is stored as its 16-bit complement 0xFFF5.
    EXPECT_EQ(object(64, 0x2028, 0), (Bytes{0xF5, 0xFF}));
    int level = 0;
    // Reading with the invert flag undoes the complement and gives 10 back.
    ASSERT_EQ(can_read_ndw_llcLevel(&si(), &level, 1), 0);
    EXPECT_EQ(level, 10);
}

TEST_F(CanNodes, LlcRangeWritesThePairOfTheRange)
{
    use("lyra", SB_SYS_LYRA60);
    // The limit 700 (0x02BC) is written as {0xBC, 0x02}.
    si().llcAvgCurLimit[1] = 700;
    // A zero voltage is skipped, so the preset 0x1111 stays.
    si().llcFwdVoltage[1] = 0; // skipped
    set_object(61, 0x2004, 0, {0x11, 0x11});
    ASSERT_EQ(can_set_llc_range(&si(), 1), 0);
    EXPECT_EQ(object(61, 0x2002, 0), (Bytes{0xBC, 0x02}));
    EXPECT_EQ(object(61, 0x2004, 0), (Bytes{0x11, 0x11}));
    // Range -1 writes the limit 1000 (0x03E8) and the voltage 4500 (0x1194).
    ASSERT_EQ(can_set_llc_range(&si(), -1), 0);
    EXPECT_EQ(object(61, 0x2002, 0), (Bytes{0xE8, 0x03}));
    EXPECT_EQ(object(61, 0x2004, 0), (Bytes{0x94, 0x11}));
    // Aborts the limit write, so the whole range call fails with the LED family's code and prints
    // a failure line.
    cansim_set_abort(61, 0x2002, 0, 0x06090030);
    qx::test::CapturedMessages messages;
    EXPECT_EQ(can_set_llc_range(&si(), -1), ERR_CAN_SDO_LED_ERROR);
    EXPECT_TRUE(ends_with(messages.text(), "can_set_llc_range failed: ERR_CAN_SDO_LED_ERROR\n"))
        << messages.text();
}

// Ranges 0 and 1 take the pair of the record's light source, as power-on does.
TEST_F(CanNodes, LlcRangeTakesThePairOfTheRecordsLightSource)
{
    use("lyra", SB_SYS_LYRA60);
    // Row n holds the limit 100 × (n + 1) and the voltage 1000 × (n + 1), so each row can be told
    // apart by its values.
    for (int row = 0; row < 4; ++row) {
        si().llcAvgCurLimit[row] = 100 * (row + 1);
        si().llcFwdVoltage[row] = 1000 * (row + 1);
    }
    for (int source : {0, 1})
        for (int range : {0, 1}) {
            SCOPED_TRACE(std::to_string(source) + " " + std::to_string(range));
            si().llcSource = source;
            ASSERT_EQ(can_set_llc_range(&si(), range), 0);
            // The row is 2 × source + range. For source 1 and range 0 that is row 2, with limit
            // 300 (0x012C) and voltage 3000.
            const int row = 2 * source + range;
            const uint16_t limit = static_cast<uint16_t>(100 * (row + 1));
            const uint16_t voltage = static_cast<uint16_t>(1000 * (row + 1));
            EXPECT_EQ(object(61, 0x2002, 0), (Bytes{uint8_t(limit), uint8_t(limit >> 8)}));
            EXPECT_EQ(object(61, 0x2004, 0), (Bytes{uint8_t(voltage), uint8_t(voltage >> 8)}));
        }
    // Resets the light source so the record is left as it started.
    si().llcSource = 0;
}

TEST_F(CanNodes, ZoomDiskVelocityFollowsRateOrCameraMode)
{
    // The fixture sets diffDiskRate to -1, and with no camera frame rate available the velocity is
    // 64.
    EXPECT_EQ(can_zoom_disk_velocity(&si()), 64.0); // no camera mode known yet
    // A positive diffDiskRate is used as the velocity directly.
    si().diffDiskRate = 40.0f;
    EXPECT_EQ(can_zoom_disk_velocity(&si()), 40.0);
    si().diffDiskRate = -1.0f;
    // Static so that the seam's lambda can read it without capturing anything.
    static double frame_rate;
    qx::can::CanSeams seams;
    seams.camera_frame_rate = [](const sys_info_t *, double *f) {
        *f = frame_rate;
        return true;
    };
    qx::can::ScopedCanSeams scoped(seams);
    const struct {
        double f, velocity;
    } cases[] = {{25.5, 30.0}, {30.0, 30.0 / 0.85}, {60.0, 51.0}, {75.0, 75.0 * 0.85}, {75.1, 64.0}};
    for (const auto &c : cases) {
        frame_rate = c.f;
        EXPECT_NEAR(can_zoom_disk_velocity(&si()), c.velocity, 1e-4) << c.f;
    }
    // A target velocity that is accepted is also stored in zoomDiskVel.
    ASSERT_EQ(can_write_zoom_dd_targetVel(&si(), 51.0), 0);
    EXPECT_EQ(si().zoomDiskVel, 51.0f);
    // 5.0 is out of range and leaves zoomDiskVel at 51.
    EXPECT_EQ(can_write_zoom_dd_targetVel(&si(), 5.0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(si().zoomDiskVel, 51.0f);
}

} // namespace
