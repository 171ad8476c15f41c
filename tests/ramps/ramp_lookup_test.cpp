// Matching ramps, identifiers, standard names, rate rounding, and the checks of the
// gain and slope adjustments that need no instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramps/ramp_hooks.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

// A ready record holding a set built by the test.
struct SetOnRecord {
    // Builds n zeroed ramp records, each marked RR_NO_SLOT, and sets acqReady so the lookup calls
    // accept the record. rec.rampInfo points into the vector's storage, so the vector must not be
    // resized afterwards. A copy of this struct would still point at the original vector.
    explicit SetOnRecord(int n, int board = SB_BD_XRTV)
    {
        ramps.assign(size_t(n), rr_ramp_info_t{});
        for (auto &r : ramps)
            r.instrSlot = RR_NO_SLOT;
        rec.instrBdType = board;
        rec.acqReady = 1;
        rec.rampInfo = ramps.data();
        rec.numRamps = n;
        // memset writes only the low byte of RR_NO_SLOT into every byte of instrRampIds, so every
        // entry holds that byte value.
        std::memset(rec.instrRampIds, RR_NO_SLOT, sizeof rec.instrRampIds);
    }
    // There is no bounds check: i must be below the n given to the constructor.
    rr_ramp_hdr_t &hdr(int i) { return ramps[size_t(i)].hdr; }
    std::vector<rr_ramp_info_t> ramps;
    sys_info_t rec{};
};

// Ramp 0 is set up once and each case gives the expected values. Zero for buckets, scan and rate
// and -1 for mux and skip leave that field unchecked, as the first case shows. Per the cases,
// expected type 1 accepts this type-3 ramp but expected 3 does not. A rate of 25.05 fits a ramp at
// 25, while 25.2 does not.
TEST(RampFits, EachTestNamesTheRampsValueFirst)
{
    SetOnRecord s(1);
    rr_ramp_hdr_t &h = s.hdr(0);
    h.rampType = 3;
    h.nBuckets = 5;
    h.scanLen = 10.9f;
    h.rampMux = 1;
    h.cameraRate = 25;
    h.grabSkip = 1;
    h.instrBdType = 1;
    const struct {
        const char *what;
        int type, buckets;
        double scan;
        int mux;
        double rate;
        int skip;
        const char *reason; // "" when it fits
    } cases[] = {
        {"only type and board", 1, 0, 0, -1, 0, -1, ""},
        {"PMI 3 fits 1", 1, 5, 10, 1, 25.05, 1, ""},
        {"PMI 3 does not fit 3", 3, 0, 0, -1, 0, -1, "ramp rampType = 3 (PMI)  expected 3 (PMI)"},
        {"expected type 21", 21, 0, 0, -1, 0, -1, "expected rampType = 21 is invalid"},
        {"buckets", 1, 7, 0, -1, 0, -1, "ramp nBuckets = 5  expected nBuckets = 7"},
        {"scan 11.95", 1, 0, 11.95, -1, 0, -1, "ramp scanLen = 10.9  expected scanLen = 11.95"},
        // exactly 1 um either way still fits (the ramp's float, plus or minus 1, is exact)
        {"scan 1 um more", 1, 0, double(10.9f) + 1.0, -1, 0, -1, ""},
        {"scan 1 um less", 1, 0, double(10.9f) - 1.0, -1, 0, -1, ""},
        {"mux", 1, 0, 0, 0, 0, -1, "ramp rampMux = 1  expected rampMux = 0"},
        {"rate", 1, 0, 0, -1, 25.2, -1, "ramp cameraRate = 25  expected cameraRate = 25.2"},
        {"skip", 1, 0, 0, -1, 0, 0, "ramp grabSkip = 1  expected grabSkip = 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char message[RR_FIT_MSG_SIZE];
        // The buffer is filled with 'x' so that a fitting call has to write an empty string rather
        // than leave the buffer untouched.
        std::memset(message, 'x', sizeof message);
        int fit = rr_ramp_fits(&s.rec, 0, c.type, c.buckets, c.scan, c.mux, c.rate, c.skip, message);
        EXPECT_EQ(fit, c.reason[0] == '\0' ? 1 : 0);
        EXPECT_STREQ(message, c.reason);
        // The message buffer is optional: passing nullptr must give the same result.
        EXPECT_EQ(rr_ramp_fits(&s.rec, 0, c.type, c.buckets, c.scan, c.mux, c.rate, c.skip, nullptr), fit);
    }
    char message[RR_FIT_MSG_SIZE];
    // 11.1 against an expected 10 is 1.1 um apart, just past the 1 um allowed.
    h.rampType = 0;
    h.scanLen = 11.1f;
    EXPECT_FALSE(rr_ramp_fits(&s.rec, 0, 0, 0, 10, -1, 0, -1, message));
    h.scanLen = 10;
    EXPECT_FALSE(rr_ramp_fits(&s.rec, 0, 1, 0, 0, -1, 0, -1, message)); // SWLI matches only 0
    EXPECT_STREQ(message, "ramp rampType = 0 (SWLI)  expected 1 (PMI)");
    // An invalid type on the ramp's side is reported from the ramp, without the expected type.
    h.rampType = 23;
    EXPECT_FALSE(rr_ramp_fits(&s.rec, 0, 0, 0, 0, -1, 0, -1, message));
    EXPECT_STREQ(message, "ramp rampType = 23 is invalid");
    h.rampType = 0;
    // The record's XRTV board expects ramp board 1, and the message shows the ramp's 3 first.
    h.instrBdType = 3;
    EXPECT_FALSE(rr_ramp_fits(&s.rec, 0, 0, 0, 0, -1, 0, -1, message));
    EXPECT_STREQ(message, "ramp instrBdType = 3  expected instrBdType = 1");
    s.rec.instrBdType = SB_BD_CAN; // CAN systems take board 0, 1 or 8
    EXPECT_FALSE(rr_ramp_fits(&s.rec, 0, 0, 0, 0, -1, 0, -1, message));
    h.instrBdType = 1;
    EXPECT_TRUE(rr_ramp_fits(&s.rec, 0, 0, 0, 0, -1, 0, -1, message));
    // Index 1 is past the end of this one-ramp set.
    EXPECT_FALSE(rr_ramp_fits(&s.rec, 1, 0, 0, 0, -1, 0, -1, message));
    EXPECT_STREQ(message, "invalid rampIndex");
    // A record that is not ready is refused before any ramp is looked at.
    s.rec.acqReady = 0;
    EXPECT_FALSE(rr_ramp_fits(&s.rec, 0, 0, 0, 0, -1, 0, -1, message));
    EXPECT_STREQ(message, "invalid sysInfo");
}

// rr_find_ramp returns the index of the first ramp in set order that fits, or -1 when none does.
// Expected type 1 is first met at index 2, whose ramp has type 4, because index 0 is SWLI and SWLI
// only matches 0.
TEST(RampFind, FirstMatchInSetOrder)
{
    SetOnRecord s(4);
    const int types[4] = {0, 17, 4, 2};
    for (int i = 0; i < 4; ++i) {
        s.hdr(i).rampType = types[i];
        s.hdr(i).nBuckets = 5;
    }
    EXPECT_EQ(rr_find_ramp(&s.rec, 1, 5, 0, -1, 0, -1), 2);
    EXPECT_EQ(rr_find_ramp(&s.rec, 17, 0, 0, -1, 0, -1), 1);
    EXPECT_EQ(rr_find_ramp(&s.rec, 19, 0, 0, -1, 0, -1), -1);
    // the scan length within 1 um, the bound included
    s.hdr(1).scanLen = 10.5f;
    // 11.5 and 9.5 are each exactly 1 um from 10.5, and all three values are exact in binary, so
    // the bound itself is tested. 11.625 is 1.125 away.
    EXPECT_EQ(rr_find_ramp(&s.rec, 17, 0, 11.5, -1, 0, -1), 1);
    EXPECT_EQ(rr_find_ramp(&s.rec, 17, 0, 9.5, -1, 0, -1), 1);
    EXPECT_EQ(rr_find_ramp(&s.rec, 17, 0, 11.625, -1, 0, -1), -1);
    s.rec.acqReady = 0;
    EXPECT_EQ(rr_find_ramp(&s.rec, 0, 0, 0, -1, 0, -1), -1);
}

// The ramp at index 2 gets the smallest ID that no other ramp holds. IDs 0 and 1 are taken, and
// its own 99 does not count, so it gets 2. Index 4 is past the end of the four-ramp set.
TEST(RampIds, SmallestUnusedByTheOthers)
{
    SetOnRecord s(4);
    const int ids[4] = {0, 1, 99, 3};
    for (int i = 0; i < 4; ++i)
        s.hdr(i).rampID = ids[i];
    ASSERT_EQ(rr_assign_ramp_id(&s.rec, 2), 0);
    EXPECT_EQ(s.hdr(2).rampID, 2);
    EXPECT_EQ(rr_assign_ramp_id(&s.rec, 4), ERR_INVALID_RAMP_INDEX);

    // Every value from 0 to 254 is held by some ramp other than index 255, so the call fails with
    // a range error and prints its message.
    SetOnRecord full(256);
    for (int i = 0; i < 256; ++i)
        full.hdr(i).rampID = i < 255 ? i : 254;
    CapturedMessages messages;
    EXPECT_EQ(rr_assign_ramp_id(&full.rec, 255), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(messages.text(), "rr_assign_ramp_id: no available ramp ID values\n");
    // Ramp 7 holds the only 7, and its own ID is not counted against it, so 7 is the smallest free
    // value.
    ASSERT_EQ(rr_assign_ramp_id(&full.rec, 7), 0); // its own ID is free to take again
    EXPECT_EQ(full.hdr(7).rampID, 7);
}

// The btw case traces as follows. Scan 20.7 gives d20 and slope 40.2 gives s40, so the fractions
// are dropped. Rate 60 with grabSkip 1 gives c30, and objMag 50.9 gives m50. In the last case the
// huge values are clamped to INT32_MAX and INT32_MIN instead of overflowing.
TEST(RampNames, StandardNamesByType)
{
    auto hdr = [](int type, float scan, float slope, float rate, int skip, int polar, int pzt) {
        rr_ramp_hdr_t h{};
        h.rampType = type;
        h.scanLen = scan;
        h.rampSlope = slope;
        h.cameraRate = rate;
        h.grabSkip = skip;
        h.polar = polar;
        h.pztID = pzt;
        return h;
    };
    rr_ramp_hdr_t pmi = hdr(5, 0, 0, 25, 0, 'p', 4711);
    pmi.nBuckets = 5;
    pmi.rampMux = 1;
    rr_ramp_hdr_t btw = hdr(17, 20.7f, 40.2f, 60, 1, 'u', 7);
    btw.objMag = 50.9f;
    const struct {
        rr_ramp_hdr_t h;
        const char *name;
    } cases[] = {
        {hdr(0, 10, 81, 25, 0, 'b', 12345), "d10s81c25.b12345"},
        {pmi, "p5c25.q4711"},
        {btw, "d20s40c30m50.u7"},
        {hdr(0, 1e30f, -1e30f, 1e30f, -1, 'b', 1), "d2147483647s-2147483648c2147483647.b1"},
    };
    for (const auto &c : cases) {
        const char *name = nullptr;
        ASSERT_EQ(rr_get_std_ramp_filename(&c.h, &name), 0);
        EXPECT_STREQ(name, c.name);
    }
    CapturedMessages messages;
    const char *name = nullptr;
    rr_ramp_hdr_t fr = hdr(19, 1, 1, 1, 0, 'b', 1);
    // For an unsupported type the name is set to an empty string and the message has no trailing
    // newline.
    EXPECT_EQ(rr_get_std_ramp_filename(&fr, &name), ERR_INVALID_PARAM);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(messages.text(), "rr_get_std_ramp_filename: unsupported ramp type 19");
}

// Rates round to the nearest integer, so 94.4 gives 94 and 29.97 gives 30. The two exceptions are
// 94.6, which goes to 100, and 145.2, which goes to 150. Rates too large for an int are clamped to
// INT32_MAX. Type names cover 0, 13 and 19, and unknown types such as 8 or -1 give "?".
TEST(RampRates, RoundedWithTheTwoExceptions)
{
    const struct {
        double rate;
        int rounded;
    } cases[] = {{94.6, 100}, {94.4, 94}, {145.2, 150}, {144.4, 144}, {29.97, 30}, {1e12, INT32_MAX}};
    for (const auto &c : cases)
        EXPECT_EQ(rr_round_rate(c.rate), c.rounded) << c.rate;
    EXPECT_STREQ(rr_ramp_type_name(0), "SWLI");
    EXPECT_STREQ(rr_ramp_type_name(8), "?");
    EXPECT_STREQ(rr_ramp_type_name(13), "PMI");
    EXPECT_STREQ(rr_ramp_type_name(19), "FR");
    EXPECT_STREQ(rr_ramp_type_name(-1), "?");
}

// Every refused factor returns ERR_INVALID_PARAM and leaves the header byte-for-byte as it was.
// Only the too-low rate prints a message, and its 0.04 KHz is the sampleClkFreq of 2 times the
// factor of 0.02.
TEST(RampSlope, RefusedFactorsChangeNothing)
{
    SetOnRecord s(1, SB_BD_CAN);
    rr_ramp_hdr_t &h = s.hdr(0);
    h.rampType = 0;
    h.rampSlope = 80;
    h.sampleClkFreq = 2;
    h.updateRate = 63536;
    h.trigStartAddr = 200;
    h.trigEndAddr = 800;
    h.cameraRate = 25;
    const rr_ramp_hdr_t before = h;
    const struct {
        const char *what;
        double factor;
        const char *message;
    } cases[] = {
        {"zero", 0.0, ""},
        {"negative", -1.0, ""},
        {"NaN", std::nan(""), ""},
        {"infinite", std::numeric_limits<double>::infinity(), ""},
        {"rate too low", 0.02, "Error: sampleClkFreq = 0.04 KHz is too low\n"},
        {"update rate 65536", 1e9, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CapturedMessages messages;
        EXPECT_EQ(rr_adjust_ramp_slope(&s.rec, 0, c.factor), ERR_INVALID_PARAM);
        EXPECT_EQ(messages.text(), c.message);
        EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
    }
    // Trigger addresses whose span leaves the int range (UBSan watches the arithmetic).
    h.trigStartAddr = INT32_MIN + 5;
    h.trigEndAddr = INT32_MAX - 5;
    // A factor of 1.0 is accepted, and nBuckets is recomputed from the trigger span.
    ASSERT_EQ(rr_adjust_ramp_slope(&s.rec, 0, 1.0), 0);
    EXPECT_EQ(h.nBuckets, 53687091); // 25 x (2^32 - 11) / 2000, without overflow

    // Only SWLI and BTW ramps may have their slope adjusted, and type 1 is refused with a message.
    h.rampType = 1;
    CapturedMessages messages;
    EXPECT_EQ(rr_adjust_ramp_slope(&s.rec, 0, 2.0), ERR_INVALID_PARAM);
    EXPECT_EQ(messages.text(), "rr_adjust_ramp_slope: ramp must be type SWLI or BTW\n");
    EXPECT_EQ(rr_adjust_ramp_slope(&s.rec, 1, 2.0), ERR_NO_RAMP_INFO);
    // A current ramp index past the set also fails, even though index 0 is valid.
    s.rec.curRampIndex = 3;
    EXPECT_EQ(rr_adjust_ramp_slope(&s.rec, 0, 2.0), ERR_NO_RAMP_INFO);
}

// The checks run in this order: the board type, then whether the ramp is loaded in a slot, then
// whether the gain changes at all, and only then the hardware reload.
TEST(RampGain, BoardsAndSlotsChecked)
{
    SetOnRecord s(1, SB_BD_KV);
    CapturedMessages messages;
    EXPECT_EQ(rr_setRampGain(&s.rec, 10), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(messages.text(), "rr_setRampGain: invalid instrBdType 2\n");
    s.rec.instrBdType = SB_BD_TUNDRA;
    messages.clear();
    EXPECT_EQ(rr_setRampGain(&s.rec, 10), ERR_INVALID_PARAM);
    EXPECT_EQ(messages.text(), "rr_setRampGain: ramp not loaded\n");
    s.ramps[0].instrSlot = 1;
    s.ramps[0].gain = 10;
    s.hdr(0).updateRate = 60000;
    s.hdr(0).nPoints = 3;
    EXPECT_EQ(rr_setRampGain(&s.rec, 10), 0); // the gain it has: nothing to do
    // A new gain reloads the slot on the Tundra board, which is not initialised here:
    // its idle query fails.
    EXPECT_EQ(rr_setRampGain(&s.rec, 11), ERR_HW_FAIL);
    // A failed reload keeps the old gain on the ramp.
    EXPECT_EQ(s.ramps[0].gain, 10);
    {
        // The board's side, isolated: an idle board takes the reload.
        static std::vector<std::string> calls;
        calls.clear();
        // This copies the current hooks and replaces only the idle query and the load, so every
        // other hook stays as it was.
        qx::ramps::RampHooks hooks = qx::ramps::ramp_hooks();
        hooks.tundra_idle = [](sys_info_t *, int *idle) {
            *idle = 1;
            return 0;
        };
        hooks.tundra_load = [](sys_info_t *, int slot, int gain, int rate, int n, const uint16_t *) {
            calls.push_back(std::to_string(slot) + " " + std::to_string(gain) + " " + std::to_string(rate) +
                            " " + std::to_string(n));
            return 0;
        };
        qx::ramps::ScopedRampHooks scoped(hooks);
        EXPECT_EQ(rr_setRampGain(&s.rec, 11), 0);
        // The load receives the ramp's slot, the new gain, and the header's updateRate and
        // nPoints.
        EXPECT_EQ(calls, std::vector<std::string>{"1 11 60000 3"});
        EXPECT_EQ(s.ramps[0].gain, 11);
    }
    // A current index of 1 names no ramp in this one-ramp set.
    s.rec.curRampIndex = 1;
    EXPECT_EQ(rr_setRampGain(&s.rec, 10), ERR_NO_RAMP_INFO);
}

} // namespace
