#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

int straight(int j)
{
    return 10000 + 40 * j;
}

int bent(int j)
{
    return 5000 + 30 * j + j * j / 100;
}

// A loaded SWLI ramp whose points rise by 40 counts per point over 1000 points,
// triggered from 200 to 800 and passing its offset at point 500.
struct BaseRamp {
    rr_ramp_info_t ramp{};
    std::vector<uint16_t> points;
    explicit BaseRamp(int (*shape)(int) = straight)
    {
        rr_ramp_hdr_t &h = ramp.hdr;
        h.rampType = 0;
        h.nPoints = 1000;
        h.trigStartAddr = 200;
        h.trigEndAddr = 800;
        h.offset = 30000;
        h.scanLen = 10;
        h.rampSlope = 81;
        h.cameraRate = 25;
        h.grabSkip = 0;
        h.sampleClkFreq = 2.0f;
        h.updateRate = 63536;
        h.fringesPerFrame = 0.25f;
        h.compGain = 1;
        h.adcMin = 1000;
        h.adcMax = 3000;
        h.adcFirst = 1500;
        h.adcMid = 2000;
        h.adcLast = 2500;
        h.rampRising = 1;
        std::snprintf(ramp.name, sizeof ramp.name, "d10s81c25.b12345");
        for (int j = 0; j < h.nPoints; ++j)
            points.push_back(static_cast<uint16_t>(shape(j)));
        ramp.data = points.data();
    }
};

// The derived ramp's points, released through the hook.
struct Derived {
    rr_ramp_info_t ramp{};
    ~Derived() { u_free_hook(ramp.data); }
};

rr_ramp_cfg_t line(float scan, float slope = 81, float rate = 25, int type = 0, float fpf = 0.25f)
{
    rr_ramp_cfg_t e{};
    e.RampType = type;
    std::snprintf(e.FileName, sizeof e.FileName, "+");
    e.ScanLen = scan;
    e.CameraRate = rate;
    e.FringesPerFrame = fpf;
    e.RampSlope = slope;
    e.ObjMag = type == 17 ? 20.0f : 0.0f;
    e.ScanCal = 1.02f;
    e.Hide = 1;
    return e;
}

// The index of the first point where two ramps differ, -1 when none does.
int first_difference(const uint16_t *got, const std::vector<uint16_t> &want)
{
    for (size_t j = 0; j < want.size(); ++j)
        if (got[j] != want[j])
            return static_cast<int>(j);
    return -1;
}

// The points of a shortened derived ramp, worked out step by step as the ramp
// format describes the stretch: the middle fraction c of the trigger window, the
// lead-in scaled about the offset, then every input segment from i0 to e - 1
// stretched by k with the extra half-way samples, and a last sample when the
// fraction sum is past one half.  Points the walk does not reach hold its last.
std::vector<uint16_t> stretched(const rr_ramp_hdr_t &B, const std::vector<uint16_t> &P, float L, int *emitted)
{
    // the new window: the middle fraction c of the trigger window
    const double c = double(L) / B.scanLen;
    const int s0 = B.trigStartAddr, w = B.trigEndAddr - B.trigStartAddr;
    const int i0 = s0 + int((1 - c) * w / 2), e0 = s0 + int((1 + c) * w / 2);
    const int N = B.nPoints;
    std::vector<uint16_t> Q;
    const double o = B.offset, a = P[s0], b = P[i0];
    for (int j = 0; j < s0; ++j)
        Q.push_back(static_cast<uint16_t>((P[j] - o) / ((a - o) / (b - o)) + o));
    const int e = e0 + (N - B.trigEndAddr);
    const double k = static_cast<double>(N - s0) / (e - i0);
    const int n = static_cast<int>(k);
    const double r = k - n;
    double f = P[i0];
    double sum = 0;
    for (int i = i0; i <= e - 1; ++i) {
        const double g = (static_cast<double>(P[i + 1]) - P[i]) / k;
        for (int m = 0; m < n; ++m) {
            Q.push_back(static_cast<uint16_t>(f));
            f += g;
        }
        sum += r;
        if (sum > 1) {
            Q.push_back(static_cast<uint16_t>((Q.back() + static_cast<int>(f)) / 2));
            f += g;
            sum -= 1;
        }
    }
    if (sum > 0.5)
        Q.push_back(static_cast<uint16_t>(f));
    *emitted = static_cast<int>(Q.size()) - s0;
    Q.resize(static_cast<size_t>(N), Q.back());
    return Q;
}

TEST(RampDerive, SameScanLengthCopiesPointsAndRescalesTiming)
{
    struct Case {
        float slope;
        int compFilter;
        float clk;
        int updateRate;
        int nBuckets;
        int compGain;
        int adcMin;
    } cases[] = {
        // h = 2: clock 4 kHz, update rate 65536 - 1000; 25 frames/s over 600 points at 4000/s.
        {162, 0, 4.0f, 64536, 3, 1, 1000},
        {162, 1, 4.0f, 64536, 3, 1, 2000},
        // h = 3 (> 2): one compensation step less; h = 1/3 (< 0.5): one more.
        {243, 1, 6.0f, 64869, 2, 0, 3000},
        {27, 1, 2.0f / 3.0f, 59536, 22, 2, 333},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slope);
        BaseRamp base;
        base.ramp.hdr.compFilter = c.compFilter;
        Derived d;
        rr_ramp_cfg_t e = line(10, c.slope);
        e.CameraInterlace = 1;
        CapturedMessages messages;
        ASSERT_EQ(rr_derive_ramp(&base.ramp, &d.ramp, &e), 0) << messages.text();
        EXPECT_EQ(messages.text(), "");
        ASSERT_NE(d.ramp.data, nullptr);
        ASSERT_NE(d.ramp.data, base.ramp.data);
        EXPECT_EQ(std::memcmp(d.ramp.data, base.points.data(), 2000), 0);
        const rr_ramp_hdr_t &h = d.ramp.hdr;
        EXPECT_FLOAT_EQ(h.sampleClkFreq, c.clk);
        EXPECT_EQ(h.updateRate, c.updateRate);
        EXPECT_EQ(h.nBuckets, c.nBuckets);
        EXPECT_EQ(h.compGain, c.compGain);
        EXPECT_EQ(h.adcMin, c.adcMin);
        EXPECT_EQ(h.rampSlope, c.slope);
        EXPECT_EQ(h.cameraInterlace, 1);
        EXPECT_FLOAT_EQ(h.scanCal, 1.02f);
        EXPECT_EQ(h.trigStartAddr, 200);
        EXPECT_EQ(h.trigEndAddr, 800);
        EXPECT_STREQ(d.ramp.name, "d10s81c25.b12345");
        // The base is left as it was.
        EXPECT_EQ(base.ramp.hdr.rampSlope, 81);
        EXPECT_EQ(base.ramp.hdr.sampleClkFreq, 2.0f);
    }
}

TEST(RampDerive, HalfScanTakesTheMiddleHalfOfTheTriggerWindow)
{
    BaseRamp base;
    Derived d;
    rr_ramp_cfg_t e = line(5, 81, 25, 17);
    e.WavelenIndex = 3;
    ASSERT_EQ(rr_derive_ramp(&base.ramp, &d.ramp, &e), 0);
    const uint16_t *Q = d.ramp.data;
    const uint16_t *P = base.points.data();
    // Window 600 points, c = 0.5: the new window begins at 200 + 150 = 350 and the
    // lead-in is scaled about the offset by (P[200] - o) / (P[350] - o) = 2.
    EXPECT_EQ(Q[200], P[350]);
    EXPECT_EQ(Q[0], 20000);   // (10000 - 30000) / 2 + 30000
    EXPECT_EQ(Q[199], 23980); // (17960 - 30000) / 2 + 30000
    // From 350 to 850 (window 350..650 and the 200-point lead-out) over 800 points:
    // k = 1.6: one point per input step (25 counts) and, each time the 0.6 remainders
    // add up past 1, an extra point halfway between the last one and the running
    // value, which then moves on a step.
    EXPECT_EQ(Q[201], 24025);
    EXPECT_EQ(Q[202], 24037);
    EXPECT_EQ(Q[203], 24075);
    // Every point, the end of the lead-out included, as the stretch gives it.
    int emitted = 0;
    const std::vector<uint16_t> want = stretched(base.ramp.hdr, base.points, 5, &emitted);
    EXPECT_GE(emitted, 800);
    EXPECT_EQ(first_difference(Q, want), -1);
    EXPECT_GT(Q[999], P[849]); // the last input segment (P[849] to P[850]) is walked
    const rr_ramp_hdr_t &h = d.ramp.hdr;
    EXPECT_EQ(h.rampType, 17);
    EXPECT_EQ(h.wavelenSelect, 3);
    EXPECT_EQ(h.objMag, 20.0f);
    EXPECT_EQ(h.scanLen, 5.0f);
    EXPECT_FLOAT_EQ(h.sampleClkFreq, 3.2f); // 2 kHz x 1.6 x h (1)
    EXPECT_EQ(h.updateRate, 64286);         // 65536 - 4000 / 3.2
    EXPECT_EQ(h.nBuckets, 4);               // 25 frames/s x 600 points / 3200 points/s
}

// The stretch for several scan lengths and for a ramp that bends, so that each
// input segment has its own step.  The points come from an allocator that leaves
// garbage, so a point the stretch does not set shows.
void *garbage_malloc(size_t size)
{
    void *p = std::malloc(size);
    if (p)
        std::memset(p, 0xA5, size);
    return p;
}

TEST(RampDerive, ShortenedRampsFollowTheStretchToTheLastPoint)
{
    struct Case {
        float scan;
        bool bent;
    } cases[] = {{5, false}, {3, false}, {7.5f, false}, {9.5f, false}, {1, false},
                 {5, true},  {3, true},  {7.5f, true},  {9.5f, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scan << (c.bent ? " bent" : " straight"));
        BaseRamp base(c.bent ? bent : straight);
        Derived d;
        rr_ramp_cfg_t e = line(c.scan);
        auto *saved = u_malloc_hook;
        u_malloc_hook = garbage_malloc;
        int rc = rr_derive_ramp(&base.ramp, &d.ramp, &e);
        u_malloc_hook = saved;
        ASSERT_EQ(rc, 0);
        int emitted = 0;
        const std::vector<uint16_t> want = stretched(base.ramp.hdr, base.points, c.scan, &emitted);
        EXPECT_GE(emitted, 799);
        EXPECT_EQ(first_difference(d.ramp.data, want), -1);
    }
}

TEST(RampDerive, LineErrorsWithMessages)
{
    struct Case {
        const char *what;
        rr_ramp_cfg_t entry;
        float baseClk;
        int rc;
        std::string message;
    } cases[] = {
        {"PMI line", line(0, 81, 25, 1), 2, ERR_INVALID_PARAM,
         "Error: derived ramp must be type SWLI or BTW\n"},
        {"longer scan", line(10.5f), 2, ERR_PARAM_OUT_OF_RANGE,
         "Error: derived ramp must have smaller scan length\n"},
        {"fpf 0.3", line(5, 81, 25, 0, 0.3f), 2, ERR_INVALID_PARAM,
         "Error: fringesPerFrame = 0.3 is invalid for derived ramp\n"},
        {"fpf 0.375", line(5, 81, 25, 0, 0.375f), 2, ERR_INVALID_PARAM,
         "Error: fringesPerFrame = 0.375 is invalid for derived ramp\n"},
        {"BTW without mag",
         [] {
             auto e = line(5, 81, 25, 17);
             e.ObjMag = 0;
             return e;
         }(),
         2, ERR_INVALID_PARAM, "Error: BTW ramp must specify an objective mag\n"},
        {"clock too low", line(10, 40.5f), 0.1f, ERR_INVALID_PARAM,
         "Error: sampleClkFreq = 0.05 KHz is too low\n"},
        // 65536 - 4000 / 197481 rounds to 65536: no point rate follows from it.
        {"clock too high", line(10, 3999, 50000), 2, ERR_INVALID_PARAM,
         "Error: sampleClkFreq = 197481 KHz is too high\n"},
        {"fpf 0.0625", line(5, 81, 25, 0, 0.0625f), 2, 0, ""},
        {"fpf 1.75", line(5, 81, 25, 0, 1.75f), 2, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BaseRamp base;
        base.ramp.hdr.sampleClkFreq = c.baseClk;
        Derived d;
        CapturedMessages messages;
        EXPECT_EQ(rr_derive_ramp(&base.ramp, &d.ramp, &c.entry), c.rc);
        EXPECT_EQ(messages.text(), c.message);
    }
}

TEST(RampDerive, UnsoundInputsAreRefusedWithoutTouchingPoints)
{
    struct Case {
        const char *what;
        void (*spoil)(BaseRamp &);
        float scan;
        int rc;
    } cases[] = {
        {"base without points", [](BaseRamp &b) { b.ramp.data = nullptr; }, 5, ERR_INVALID_PARAM},
        {"base not SWLI", [](BaseRamp &b) { b.ramp.hdr.rampType = 17; }, 5, ERR_INVALID_PARAM},
        {"trigger end past the points", [](BaseRamp &b) { b.ramp.hdr.trigEndAddr = 1001; }, 5,
         ERR_CORRUPT_RAMP_FILE},
        {"negative trigger start", [](BaseRamp &b) { b.ramp.hdr.trigStartAddr = -1; }, 5,
         ERR_CORRUPT_RAMP_FILE},
        {"empty trigger window", [](BaseRamp &b) { b.ramp.hdr.trigEndAddr = 200; }, 5, ERR_CORRUPT_RAMP_FILE},
        {"no points", [](BaseRamp &b) { b.ramp.hdr.nPoints = 0; }, 5, ERR_CORRUPT_RAMP_FILE},
        {"zero clock", [](BaseRamp &b) { b.ramp.hdr.sampleClkFreq = 0; }, 10, ERR_CORRUPT_RAMP_FILE},
        {"zero base slope", [](BaseRamp &b) { b.ramp.hdr.rampSlope = 0; }, 10, ERR_CORRUPT_RAMP_FILE},
        {"zero base camera rate", [](BaseRamp &b) { b.ramp.hdr.cameraRate = 0; }, 10, ERR_CORRUPT_RAMP_FILE},
        // The lead-in is scaled by (P[s0] - offset) / (P[i0] - offset).
        {"window starts at the offset", [](BaseRamp &b) { b.ramp.hdr.offset = b.points[200]; }, 5,
         ERR_CORRUPT_RAMP_FILE},
        {"new window starts at the offset", [](BaseRamp &b) { b.ramp.hdr.offset = b.points[350]; }, 5,
         ERR_CORRUPT_RAMP_FILE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BaseRamp base;
        c.spoil(base);
        Derived d;
        rr_ramp_cfg_t e = line(c.scan);
        CapturedMessages messages;
        EXPECT_EQ(rr_derive_ramp(&base.ramp, &d.ramp, &e), c.rc);
    }

    // A derived slot that already holds points is refused, as are missing arguments.
    BaseRamp base;
    rr_ramp_cfg_t e = line(5);
    uint16_t held[1] = {};
    rr_ramp_info_t busy{};
    busy.data = held;
    EXPECT_EQ(rr_derive_ramp(&base.ramp, &busy, &e), ERR_INVALID_PARAM);
    EXPECT_EQ(busy.data, held);
    rr_ramp_info_t empty{};
    EXPECT_EQ(rr_derive_ramp(nullptr, &empty, &e), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_derive_ramp(&base.ramp, nullptr, &e), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_derive_ramp(&base.ramp, &empty, nullptr), ERR_INVALID_PARAM);
}

} // namespace
