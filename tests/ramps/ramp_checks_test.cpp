/*
 * Tests the ramp header checks: instrument compatibility through rr_check_ramp_compat, the time
 * and distance to the offset crossing, and the conversions between fringesPerFrame, quarter codes
 * and scan types. It also covers how rr_check_ramp_cfg compares a config line with a loaded
 * header. Most tests are case tables run in a loop, each case checking a return code and the exact
 * text caught by CapturedMessages. Several calls write back into the ramp they are given (pztID,
 * fringesPerFrame, offsetTime), so cases check the header or ramp after the call as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

// Board codes used both as a header's instrBdType and as the running system passed to the
// compatibility check.
constexpr int XRTV = 1, TVR = 3, CAN = 8;

// Every header field not passed here stays zero.
rr_ramp_hdr_t header(int type, int board, int id, float fpf, float slope = 81, int buckets = 124)
{
    rr_ramp_hdr_t h{};
    h.rampType = type;
    h.instrBdType = board;
    h.pztID = id;
    h.fringesPerFrame = fpf;
    h.rampSlope = slope;
    h.nBuckets = buckets;
    return h;
}

TEST(RampCompat, InstrumentChecks)
{
    // Besides rc and message text, each case gives the pztID and fringesPerFrame the header must
    // hold after the call, since the check can rewrite both; a pifoc or pzt of -1 draws the "can
    // only be used with" refusal.
    struct Case {
        const char *what;
        rr_ramp_hdr_t hdr;
        int system;
        int pifoc;
        int pzt;
        int rc;
        int pztID;
        float fpf;
        std::string messages;
    } cases[] = {
        {"PIFOC ramp for this PIFOC", header(0, 0, 12345, 0.25f), XRTV, 12345, 500, 0, 12345, 0.25f, ""},
        {"ramp of this board", header(0, XRTV, 12345, 0.25f), XRTV, 12345, 500, 0, 12345, 0.25f, ""},
        {"ramp of another board", header(0, TVR, 12345, 0.25f), XRTV, 12345, 500, ERR_WRONG_INSTR_BOARD,
         12345, 0.25f, "Error: ramp data file r is not compatible with this instrument\n"},
        {"XRTV ramp on CAN", header(0, XRTV, 12345, 0.25f), CAN, 12345, 500, 0, 12345, 0.25f, ""},
        {"TVR ramp on CAN", header(0, TVR, 12345, 0.25f), CAN, 12345, 500, ERR_WRONG_INSTR_BOARD, 12345,
         0.25f, "Error: ramp data file r is not compatible with this instrument\n"},
        {"unknown type", header(18, 0, 500, 0.25f), XRTV, 12345, 500, ERR_CORRUPT_RAMP_FILE, 500, 0.25f,
         "Error: ramp data file \"r\" is of unknown type 18\n"},
        {"PMI without PZT", header(5, 0, 500, 0.25f, 0, 5), XRTV, 12345, -1, ERR_INVALID_PARAM, 500, 0.25f,
         "Error: ramp data file \"r\" can only be used with a PZT\n"},
        {"SWLI without PIFOC", header(0, 0, 12345, 0.25f), XRTV, -1, 500, ERR_INVALID_PARAM, 12345, 0.25f,
         "Error: ramp data file \"r\" can only be used with a PIFOC\n"},
        {"other PIFOC", header(0, 0, 11111, 0.25f), XRTV, 12345, 500, 0, 12345, 0.25f,
         "Warning: ramp data file \"r\" was generated for a different PIFOC\nChanging ramp S/N from 11111 to "
         "12345\n"},
        {"other PZT", header(3, 0, 4711, 0.25f, 0, 5), XRTV, 12345, 500, 0, 500, 0.25f,
         "Warning: ramp data file \"r\" was generated for a different PZT\nChanging ramp S/N from 4711 to "
         "500\n"},
        {"fpf from slope 243", header(17, 0, 12345, 0, 243), XRTV, 12345, 500, 0, 12345, 0.75f, ""},
        {"fpf from slope 567", header(0, 0, 12345, 0, 567), XRTV, 12345, 500, 0, 12345, 1.75f, ""},
        {"no fpf for slope 100", header(0, 0, 12345, 0, 100), XRTV, 12345, 500, ERR_INVALID_PARAM, 12345, 0,
         "Error: invalid fringesPerFrame 0 in ramp data file \"r\"\n"},
        {"PIFOC fpf 1.25", header(0, 0, 12345, 1.25f, 100), XRTV, 12345, 500, 0, 12345, 1.25f, ""},
        {"PIFOC fpf 0.5", header(0, 0, 12345, 0.5f), XRTV, 12345, 500, ERR_INVALID_PARAM, 12345, 0.5f,
         "Error: invalid fringesPerFrame 0.5 in ramp data file \"r\"\n"},
        {"PIFOC fpf 0.125", header(0, 0, 12345, 0.125f), XRTV, 12345, 500, ERR_INVALID_PARAM, 12345, 0.125f,
         "Error: invalid fringesPerFrame 0.125 in ramp data file \"r\"\n"},
        {"PMI 7 buckets fpf 0.125", header(1, 0, 500, 0.125f, 0, 7), XRTV, 12345, 500, ERR_INVALID_PARAM, 500,
         0.125f, "Error: invalid fringesPerFrame 0.125 in ramp data file \"r\"\n"},
        {"PMI 7 buckets fpf 0", header(1, 0, 500, 0, 0, 7), XRTV, 12345, 500, 0, 500, 0.25f, ""},
        {"PMI 13 buckets fpf 0", header(1, 0, 500, 0, 0, 13), XRTV, 12345, 500, 0, 500, 0.125f, ""},
        {"PMI 11 buckets fpf 0.125", header(2, 0, 500, 0.125f, 0, 11), XRTV, 12345, 500, 0, 500, 0.125f, ""},
        {"PMI 9 buckets fpf 0", header(1, 0, 500, 0, 0, 9), XRTV, 12345, 500, ERR_INVALID_PARAM, 500, 0,
         "Error: invalid fringesPerFrame 0 in ramp data file \"r\"\n"},
        {"PMI 15 buckets anything", header(1, 0, 500, 3.3f, 0, 15), XRTV, 12345, 500, 0, 500, 3.3f, ""},
    };
    // Taken by non-const reference because the check writes its corrections into c.hdr.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        CapturedMessages messages;
        // In the table, a board of 0 and the system's own board pass, and an XRTV ramp also passes
        // on a CAN system. A different serial only warns and replaces pztID with the instrument's.
        // A fringesPerFrame of 0 is filled in from the slope (243 gives 0.75, 567 gives 1.75, 100
        // gives none) or, for PMI, from the bucket count (7 gives 0.25, 13 gives 0.125).
        EXPECT_EQ(rr_check_ramp_compat(&c.hdr, "r", c.system, c.pifoc, c.pzt), c.rc);
        EXPECT_EQ(messages.text(), c.messages);
        EXPECT_EQ(c.hdr.pztID, c.pztID);
        EXPECT_EQ(c.hdr.fringesPerFrame, c.fpf);
    }
}

// A PIFOC ramp of 10 points rising 1000 counts a point.
struct LinearRamp {
    // ramp.data points into points, so a copied LinearRamp would still read the original's
    // storage.
    rr_ramp_info_t ramp{};
    std::vector<uint16_t> points;
    explicit LinearRamp(bool rising = true)
    {
        // Rising: 0, 1000, ... 9000; falling: 9000 down to 0.
        for (int j = 0; j < 10; ++j)
            points.push_back(static_cast<uint16_t>(rising ? 1000 * j : 9000 - 1000 * j));
        ramp.data = points.data();
        ramp.hdr.rampType = 0;
        ramp.hdr.nPoints = 10;
        // Trigger window of points 2 to 9; the offset lies halfway between points 5 and 6 in
        // either direction (5500 rising, 3500 falling).
        ramp.hdr.trigStartAddr = 2;
        ramp.hdr.trigEndAddr = 9;
        ramp.hdr.offset = rising ? 5500 : 3500;
        ramp.hdr.rampRising = rising ? 1 : 0;
        ramp.hdr.cameraRate = 500;
        ramp.hdr.rampSlope = 81;
        ramp.hdr.scanLen = 10;
    }
};

TEST(RampOffset, CrossingTimeFromThePoints)
{
    // 1 point per ms; one frame (2 ms at 500 Hz) passes before the trigger starts;
    // the scan passes 5500 halfway from point 5 to point 6: 5.5 ms - 2 ms.
    LinearRamp up;
    // The crossing time is written into ramp.offsetTime; the return value is only a status code.
    ASSERT_EQ(rr_calc_time_til_offset_crossing(&up.ramp, 1.0), 0);
    EXPECT_DOUBLE_EQ(up.ramp.offsetTime, 0.0035);
    // Falling through 3500: between points 5 (4000) and 6 (3000).
    LinearRamp down(false);
    ASSERT_EQ(rr_calc_time_til_offset_crossing(&down.ramp, 1.0), 0);
    EXPECT_DOUBLE_EQ(down.ramp.offsetTime, 0.0035);
    // Twice the point rate: 2.75 ms, and the trigger start still rounds up to one frame.
    ASSERT_EQ(rr_calc_time_til_offset_crossing(&up.ramp, 2.0), 0);
    EXPECT_DOUBLE_EQ(up.ramp.offsetTime, 0.00275 - 0.002);

    double d = 0;
    // The distance is offsetTime x rampSlope x cameraRate / 1000: 0.00075 x 81 x 500 / 1000 =
    // 0.030375.
    ASSERT_EQ(rr_get_offset_dist(&up.ramp, &d), 0);
    EXPECT_DOUBLE_EQ(d, up.ramp.offsetTime * 81 * 500 / 1000);
}

// Each case spoils one field of a sound LinearRamp and expects a refusal code. Faulty ramp
// contents give ERR_CORRUPT_RAMP_FILE, a bad argument or a PZT ramp gives ERR_INVALID_PARAM, and
// absent points give ERR_NO_RAMP_INFO.
TEST(RampOffset, RampsThatCannotGiveACrossingAreRefused)
{
    struct Case {
        const char *what;
        void (*spoil)(LinearRamp &);
        double rate;
        int rc;
    } cases[] = {
        {"no crossing in the window", [](LinearRamp &r) { r.ramp.hdr.offset = 60000; }, 1,
         ERR_CORRUPT_RAMP_FILE},
        {"trigger end past the points", [](LinearRamp &r) { r.ramp.hdr.trigEndAddr = 11; }, 1,
         ERR_CORRUPT_RAMP_FILE},
        {"negative trigger start", [](LinearRamp &r) { r.ramp.hdr.trigStartAddr = -1; }, 1,
         ERR_CORRUPT_RAMP_FILE},
        // The crossing at point 0 would interpolate from the point before it.
        {"crossing at point 0",
         [](LinearRamp &r) {
             r.ramp.hdr.trigStartAddr = 0;
             r.ramp.hdr.offset = 0;
         },
         1, ERR_CORRUPT_RAMP_FILE},
        {"zero camera rate", [](LinearRamp &r) { r.ramp.hdr.cameraRate = 0; }, 1, ERR_CORRUPT_RAMP_FILE},
        {"zero point rate", [](LinearRamp &) {}, 0, ERR_INVALID_PARAM},
        {"PZT ramp", [](LinearRamp &r) { r.ramp.hdr.rampType = 3; }, 1, ERR_INVALID_PARAM},
        {"no points", [](LinearRamp &r) { r.ramp.data = nullptr; }, 1, ERR_NO_RAMP_INFO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LinearRamp r;
        c.spoil(r);
        EXPECT_EQ(rr_calc_time_til_offset_crossing(&r.ramp, c.rate), c.rc);
    }
    EXPECT_EQ(rr_calc_time_til_offset_crossing(nullptr, 1), ERR_NO_RAMP_INFO);

    // A window that starts flat on the offset crosses at its first point.
    LinearRamp flat;
    // Points 1 and 2 sit on the offset, so the trigger start at point 2 already equals it and the
    // crossing is reported there: 2 ms less the one-frame 2 ms gives 0.
    flat.points[1] = flat.points[2] = 5500;
    flat.ramp.hdr.offset = 5500;
    ASSERT_EQ(rr_calc_time_til_offset_crossing(&flat.ramp, 1.0), 0);
    EXPECT_DOUBLE_EQ(flat.ramp.offsetTime, 0.002 - 0.002);
}

TEST(RampOffset, NominalTimeAndDistance)
{
    LinearRamp r;
    r.ramp.hdr.cameraRate = 25;
    ASSERT_EQ(rr_calc_offset_time_nominal(&r.ramp), 0);
    // Half the scan over the slope and camera rate: 5 / 0.081 / 25 is about 2.469, and 2.469 x 81
    // x 25 / 1000 gives back a distance of 5.
    EXPECT_NEAR(r.ramp.offsetTime, 5.0 / 0.081 / 25, 1e-9);
    double d = 0;
    ASSERT_EQ(rr_get_offset_dist(&r.ramp, &d), 0);
    EXPECT_NEAR(d, 5.0, 1e-6); // half the scan

    EXPECT_EQ(rr_calc_offset_time_nominal(nullptr), ERR_NO_RAMP_INFO);
    EXPECT_EQ(rr_get_offset_dist(nullptr, &d), ERR_NO_RAMP_INFO);
    EXPECT_EQ(rr_get_offset_dist(&r.ramp, nullptr), ERR_INVALID_PARAM);
    r.ramp.hdr.rampSlope = 0;
    EXPECT_EQ(rr_calc_offset_time_nominal(&r.ramp), ERR_CORRUPT_RAMP_FILE);
    // The slope is still zero here, yet the type refusal is returned, so the PMI type is checked
    // before the slope.
    r.ramp.hdr.rampType = 1;
    EXPECT_EQ(rr_calc_offset_time_nominal(&r.ramp), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_get_offset_dist(&r.ramp, &d), ERR_INVALID_PARAM);
}

// Each code is fringesPerFrame x 4, for example 5.25 gives 21; 0.2505 still counts as 0.25, while
// 0.252 is refused below.
TEST(RampFpfCodes, BothDirections)
{
    struct {
        float fpf;
        int code;
    } const quarters[] = {{0.25f, 1}, {0.75f, 3},  {1.25f, 5},  {1.75f, 7},
                          {2.25f, 9}, {2.75f, 11}, {5.25f, 21}, {0.2505f, 1}};
    for (const auto &q : quarters) {
        int code = 0;
        EXPECT_EQ(rr_fpf_quarters(q.fpf, &code), 0) << q.fpf;
        EXPECT_EQ(code, q.code) << q.fpf;
    }
    struct {
        int type;
        float fpf;
    } const types[] = {{1, 0.25f}, {5, 0.75f}, {9, 1.25f}, {17, 1.75f}, {33, 2.25f}, {65, 2.75f}};
    for (const auto &t : types) {
        float fpf = 0;
        EXPECT_EQ(rr_scan_type_fpf(t.type, &fpf), 0) << t.type;
        EXPECT_EQ(fpf, t.fpf) << t.type;
    }
    CapturedMessages messages;
    int code = -1;
    EXPECT_EQ(rr_fpf_quarters(0.252f, &code), ERR_INTERNAL_QX);
    // On failure the output is left untouched, as the -1 sentinels show, and each failure prints
    // its own message line.
    EXPECT_EQ(code, -1);
    float fpf = -1;
    EXPECT_EQ(rr_scan_type_fpf(3, &fpf), ERR_INTERNAL_QX);
    EXPECT_EQ(fpf, -1);
    EXPECT_EQ(messages.text(), "Invalid fringesPerFrame 0.252\nInternal error: invalid scanType 3\n");
}

// Each case changes a header that otherwise matches the line and expects at most one message
// naming a differing field. Camera rate has a tolerance: 25.09 passes against 25, while 25.2 does
// not.
TEST(RampCfgCheck, FirstDifferenceFromTheLine)
{
    struct Case {
        const char *what;
        int lineType;
        void (*change)(rr_ramp_hdr_t &);
        std::string message;
    } cases[] = {
        {"same", 0, [](rr_ramp_hdr_t &) {}, ""},
        {"camera rate within 0.1 Hz", 0, [](rr_ramp_hdr_t &h) { h.cameraRate = 25.09f; }, ""},
        {"BTW for an SWLI line", 0, [](rr_ramp_hdr_t &h) { h.rampType = 17; },
         "Error: mismatched rampType\n"},
        {"camera rate", 0, [](rr_ramp_hdr_t &h) { h.cameraRate = 25.2f; }, "Error: mismatched cameraRate\n"},
        {"interlace", 0, [](rr_ramp_hdr_t &h) { h.cameraInterlace = 1; },
         "Error: mismatched cameraInterlace\n"},
        {"grab skip", 0, [](rr_ramp_hdr_t &h) { h.grabSkip = 1; }, "Error: mismatched grabSkip\n"},
        {"fringes", 0, [](rr_ramp_hdr_t &h) { h.fringesPerFrame = 0.75f; },
         "Error: mismatched fringesPerFrame\n"},
        {"scan length", 0, [](rr_ramp_hdr_t &h) { h.scanLen = 10.01f; }, "Error: mismatched scanLen\n"},
        {"slope", 0, [](rr_ramp_hdr_t &h) { h.rampSlope = 80; }, "Error: mismatched rampSlope\n"},
        {"type before rate", 0,
         [](rr_ramp_hdr_t &h) {
             // Type and rate both differ but only the type is reported, so the check stops at the
             // first mismatch and tests type before rate.
             h.rampType = 3;
             h.cameraRate = 30;
         },
         "Error: mismatched rampType\n"},
        // A PMI line takes any PZT type and ends after the fringes.
        {"PMI line, type 13", 1,
         [](rr_ramp_hdr_t &h) {
             // For a PMI line, header type 13 is accepted, and the differing scanLen and rampSlope
             // are not compared.
             h.rampType = 13;
             h.scanLen = 3;
             h.rampSlope = 1;
         },
         ""},
        {"PMI line, SWLI ramp", 1, [](rr_ramp_hdr_t &) {}, "Error: mismatched rampType\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Line and header agree by default: SWLI type 0, scan 10, rate 25, fringes 0.25, and slope
        // 81 from the header helper.
        rr_ramp_cfg_t e{};
        e.RampType = c.lineType;
        e.ScanLen = 10;
        e.CameraRate = 25;
        e.FringesPerFrame = 0.25f;
        e.RampSlope = 81;
        rr_ramp_info_t r{};
        r.hdr = header(0, 0, 12345, 0.25f);
        r.hdr.scanLen = 10;
        r.hdr.cameraRate = 25;
        c.change(r.hdr);
        CapturedMessages messages;
        // Any expected message means the call must return ERR_INVALID_PARAM.
        EXPECT_EQ(rr_check_ramp_cfg(&e, &r), c.message.empty() ? 0 : ERR_INVALID_PARAM);
        EXPECT_EQ(messages.text(), c.message);
    }
}

} // namespace
