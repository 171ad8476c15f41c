// The dispatch against recording fake drivers: count arithmetic, zeroing, units and
// the failure lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>

#include "common/handle_value.h"
#include "position/pos_drivers.h"
#include "qx/motion.h"
#include "qx/position.h"
#include "test_support.h"

namespace {

using qx::position::Drivers;
using qx::test::CapturedMessages;

// Expected getPos output when the unit or wavelength is refused, or when there is no record. It is
// compared exactly, because EXPECT_NEAR cannot match infinity.
constexpr double inf = std::numeric_limits<double>::infinity();

// What the fake drivers answer, one entry per read.
struct Reading {
    // Brace-initialised in the order {rc, count, status, mm}. count_status uses count and status,
    // the millimetre readers use mm, and every reader returns rc.
    int rc = 0;
    int count = 0;
    int status = 0;
    double mm = 0;
};
// Shared state of every fake driver, rebuilt in SetUp. reads is a queue consumed one entry per
// read call. The *Rc fields script return codes, the counters record how often each driver ran,
// and lastOption and lastAir keep the latest arguments.
struct Fake {
    std::deque<Reading> reads;
    int openRc = 0, initRc = 0, initStatus = 0;
    int opens = 0, inits = 0, closes = 0;
    int lastOption = -1;
    double lastAir = 0;
    int zHomeType = 0, zAxisRc = 0, zHomeRc = 0, zHomes = 0;
} fake;

// Once the scripted queue runs dry, the read returns ERR_NOT_IMPLEMENTED with zero values. A test
// that reads more often than it scripted therefore fails visibly instead of reusing old data.
Reading next()
{
    if (fake.reads.empty())
        return Reading{ERR_NOT_IMPLEMENTED};
    Reading r = fake.reads.front();
    fake.reads.pop_front();
    return r;
}
// Only a successful open hands back handle value 7, the same value ready() stores. A failed open
// leaves posPort untouched and still counts as an open.
int open0(sys_info_t *r)
{
    ++fake.opens;
    if (fake.openRc == 0)
        r->posPort = qx::handle_from_value(7);
    return fake.openRc;
}
// Delegates to open0 so both open signatures share one open counter.
int open1(sys_info_t *r, int option)
{
    fake.lastOption = option;
    return open0(r);
}
// The status is written even when initRc reports failure, which lets a case script a good return
// code with a bad status.
int init_status(sys_info_t *, int *status)
{
    ++fake.inits;
    *status = fake.initStatus;
    return fake.initRc;
}
int init0(sys_info_t *)
{
    ++fake.inits;
    return fake.initRc;
}
// The uint8_t parameter stores only the byte the caller passes; for option 0x301 this is 1.
int init_option(sys_info_t *, uint8_t option)
{
    ++fake.inits;
    fake.lastOption = option;
    return fake.initRc;
}
int count_status(sys_info_t *, int *count, int *status)
{
    Reading r = next();
    *count = r.count;
    *status = r.status;
    return r.rc;
}
int mm_status(sys_info_t *, double *mm, int *status)
{
    Reading r = next();
    *mm = r.mm;
    *status = r.status;
    return r.rc;
}
int mm_only(sys_info_t *, double *mm)
{
    Reading r = next();
    *mm = r.mm;
    return r.rc;
}
// Records the air index so tests can check which kinds forward posAirIndex.
int mm_air(sys_info_t *, double air, double *mm)
{
    fake.lastAir = air;
    return mm_only(nullptr, mm);
}
// The channel argument is ignored; only the air index and the reading matter.
int mm_channel(sys_info_t *, int, double air, double *mm)
{
    return mm_air(nullptr, air, mm);
}
// Writes the home type whatever zAxisRc is, so the home-type branch is scripted independently of
// the axis lookup's result.
int z_axis(sys_info_t *, int *homeType)
{
    *homeType = fake.zHomeType;
    return fake.zAxisRc;
}
int z_home(sys_info_t *)
{
    ++fake.zHomes;
    return fake.zHomeRc;
}
// Invalidating the port forces the next init of any kind to open again, and each call counts as
// one close.
int close_kind(sys_info_t *r, int)
{
    ++fake.closes;
    r->posPort = QX_INVALID_HANDLE;
    return 0;
}

class Dispatch : public ::testing::Test {
  protected:
    // Tables of cases run SetUp and TearDown again per case: the shipped table is
    // taken once, here.
    Dispatch() : saved_(qx::position::drivers()) {}
    // Installs a table in which every used slot points at a fake, then resets the record with its
    // port closed. Tests that loop over cases call this again, together with TearDown, for each
    // case.
    void SetUp() override
    {
        fake = Fake{};
        // Value-initialised, so any slot not assigned below stays null.
        Drivers d{};
        d.orbex_init = init_status;
        d.orbex_pos = count_status;
        d.qdi_open = d.heid_open = d.lcdmi_open = d.qdi51_open = d.metronics_open = open0;
        d.renishaw_stepnet_open = d.stepnet_open = open0;
        d.usded2_open = d.ktx_qdi51_open = open1;
        d.qdi_init = d.heid_init = init_status;
        d.lcdmi_init = d.metronics_init = init0;
        d.qdi51_init = d.ktx_qdi51_init = d.renishaw_stepnet_init = d.stepnet_init = init_option;
        d.qdi_pos = count_status;
        d.heid_pos = mm_status;
        d.lcdmi_read_pos = mm_channel;
        d.usded2_pos = d.metronics_pos = d.stepnet_read_pos = mm_only;
        d.qdi51_read_pos = d.ktx_qdi51_read_pos = d.renishaw_stepnet_read_pos = mm_air;
        d.z_axis = z_axis;
        d.z_find_home = z_home;
        d.z_position = mm_only;
        d.close_kind = close_kind;
        // Replaces the process-wide table. TearDown must put saved_ back so that tests without
        // this fixture see the real drivers.
        qx::position::drivers() = d;
        sb_resetCal(&r);
        r.posPort = QX_INVALID_HANDLE;
    }
    void TearDown() override { qx::position::drivers() = saved_; }

    // A record of kind that is initialised and holds last as its last count.
    void ready(int kind, int32_t last = 0, double value = 0)
    {
        r.posInstrType = kind;
        r.posReady = 1;
        // Matches the handle open0 returns, so the dispatch treats the port as already open and
        // does not call the open driver.
        r.posPort = qx::handle_from_value(7);
        r.posLastCount = last;
        r.posValue = value;
    }

    Drivers saved_;
    // The record every fixture test drives; SetUp resets it before each test or case.
    sys_info_t r{};
};

// The table expects the raw difference folded by 2^31, so a difference of exactly 2^30 stays as is
// and anything larger comes back negative. Jump is expected whenever folding was needed, or the
// step reaches 2^30 in size. For example, 2147483637 to 5 gives 5 - 2147483637 = -2147483632, and
// adding 2^31 yields 16, which still counts as a jump.
TEST(CountArithmetic, OrbexStepsAcrossThe31BitWrap)
{
    struct Case {
        int32_t last, count;
        int64_t step;
        bool jump;
    };
    const Case cases[] = {
        {0, 1000, 1000, false},
        {1000, 0, -1000, false},
        {2147483637, 5, 16, true},   // wrapped upward past 2^31 - 1
        {5, 2147483637, -16, true},  // wrapped downward past 0
        {0, 1 << 30, 1 << 30, true}, // exactly 2^30: no wrap, but too far to track
        {0, (1 << 30) + 1, (1 << 30) + 1 - 2147483648LL, true},
        {INT32_MIN, INT32_MAX, -1, true}, // no signed overflow at the extremes
        {INT32_MAX, INT32_MIN, 1, true},
        {-(1 << 29), 1 << 29, 1 << 30, true},
        {-(1 << 29), (1 << 29) - 1, (1 << 30) - 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.last) + " -> " + std::to_string(c.count));
        EXPECT_EQ(qx::position::orbex_step(c.count, c.last), c.step);
        EXPECT_EQ(qx::position::orbex_jump(c.count, c.last), c.jump);
    }
}

// With overflow clear, the step is the plain 64-bit difference. With overflow set, the formula
// depends on the sign of last. For example, {0, 0, true} takes the last <= 0 branch: 0 - (0 +
// 2^31) = -2147483648.
TEST(CountArithmetic, QdiStepsWithAndWithoutOverflow)
{
    struct Case {
        int32_t last, count;
        bool overflow;
        int64_t step;
    };
    const Case cases[] = {
        {100, 350, false, 250},
        {INT32_MIN, INT32_MAX, false, 4294967295LL},  // plain difference never overflows
        {2147483000, 100, true, 747},                 // positive side: 2^31 - 1 - last + count
        {-100, 50, true, 50 - (-100 + 2147483648LL)}, // last <= 0: count - (last + 2^31)
        {0, 0, true, -2147483648LL},
        {INT32_MIN, 0, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.last) + " -> " + std::to_string(c.count));
        EXPECT_EQ(qx::position::qdi_step(c.count, c.last, c.overflow), c.step);
    }
}

// Under PI_WAVELEN_A the steps are negated. The reading of 1000 gives -1000, the repeat gives a
// step of 0, and the reading of 400 is a step of -600 that becomes +600, giving -400.
TEST_F(Dispatch, OrbexCountsAccumulateWithTheWavelengthSign)
{
    ready(PI_ORBEX, 0, 0);
    r.posWavelenSel = PI_WAVELEN_A; // counts are taken negative
    fake.reads = {{0, 1000, 0}, {0, 1000, 0}, {0, 400, 0}};
    ASSERT_EQ(pi_dmiCtrl_readPos(&r), 0);
    EXPECT_EQ(r.posValue, -1000);
    EXPECT_EQ(r.posLastCount, 1000);
    ASSERT_EQ(pi_dmiCtrl_readPos(&r), 0); // the same count changes nothing
    EXPECT_EQ(r.posValue, -1000);
    ASSERT_EQ(pi_dmiCtrl_readPos(&r), 0);
    EXPECT_EQ(r.posValue, -400);

    r.posWavelenSel = PI_WAVELEN_B;
    // Reading 400 then 2147483640 folds to a step of -408, giving -808 with posTrack cleared. The
    // following reading of 8 folds from -2147483632 to +16.
    fake.reads = {{0, 2147483640, 0}, {0, 8, 0}};
    ASSERT_EQ(pi_dmiCtrl_readPos(&r), 0); // 400 down through 0 to 2^31 - 8: 408 back
    EXPECT_EQ(r.posValue, -400 + static_cast<double>(qx::position::orbex_step(2147483640, 400)));
    EXPECT_EQ(r.posTrack, 0); // a wrap is a jump too large to trust
    const double before = r.posValue;
    ASSERT_EQ(pi_dmiCtrl_readPos(&r), 0);
    EXPECT_EQ(r.posValue, before + 16);
}

// Status 2 is rejected while posTrack is set, leaving both posValue and posLastCount unchanged.
// Status 1 is accepted.
TEST_F(Dispatch, OrbexBadReadingFailsOnlyWhileTracking)
{
    CapturedMessages msgs;
    ready(PI_ORBEX, 100, 5);
    r.posWavelenSel = PI_WAVELEN_B;
    fake.reads = {{0, 200, 2}};
    EXPECT_EQ(pi_dmiCtrl_readPos(&r), ERR_POS_INSTR_READ);
    EXPECT_EQ(r.posValue, 5);
    EXPECT_EQ(r.posLastCount, 100);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl::readPosOrbex - Error reading the position instrument\n"
                           "pi_dmiCtrl_readPos: ERR_POS_INSTR_READ\n");

    // Status 1 clears posStatusOk but the reading counts.
    fake.reads = {{0, 300, 1}};
    EXPECT_EQ(pi_dmiCtrl_readPos(&r), 0);
    EXPECT_EQ(r.posStatusOk, 0);
    // The failed read left posLastCount at 100, so 300 is a step of 200, and 5 + 200 = 205.
    EXPECT_EQ(r.posValue, 205);

    // Not tracking: a bad reading is taken.
    r.posTrack = 0;
    fake.reads = {{0, 310, 2}};
    EXPECT_EQ(pi_dmiCtrl_readPos(&r), 0);
    // With tracking off, status 2 is accepted: 310 - 300 = 10, so 205 becomes 215.
    EXPECT_EQ(r.posValue, 215);
}

TEST_F(Dispatch, QdiOverflowAndBadStatus)
{
    ready(PI_QDI, 2147483000, 0);
    r.posWavelenSel = PI_WAVELEN_B;
    fake.reads = {{0, 100, QDI_STAT_OVERFLOW}};
    ASSERT_EQ(pi_dmiCtrl_readPos(&r), 0);
    // Overflow on the positive side: 2147483647 - 2147483000 + 100 = 747.
    EXPECT_EQ(r.posValue, 747);
    EXPECT_EQ(r.posLastCount, 100);

    CapturedMessages msgs;
    fake.reads = {{0, 999, QDI_STAT_NO_REF_SIG}};
    // A bad status is logged as its number and turned into ERR_POS_INSTR_READ. A driver error
    // code, by contrast, is passed through unchanged with the driver's name in the line.
    EXPECT_EQ(pi_dmiCtrl_readPos(&r), ERR_POS_INSTR_READ);
    EXPECT_EQ(r.posLastCount, 100);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl::readPosQdi - pi_qdi_pos status: 2\n"
                           "pi_dmiCtrl_readPos: ERR_POS_INSTR_READ\n");
    msgs.clear();
    fake.reads = {{ERR_POS_INSTR_COMM}};
    EXPECT_EQ(pi_dmiCtrl_readPos(&r), ERR_POS_INSTR_COMM);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl::readPosQdi - Error calling pi_qdi_pos: ERR_POS_INSTR_COMM\n"
                           "pi_dmiCtrl_readPos: ERR_POS_INSTR_COMM\n");
}

TEST_F(Dispatch, AbsoluteKindsTakeTheirFirstReadingAsZero)
{
    // The record is not ready, so initDmi opens it and takes the first reading, 12.5, as posZero,
    // leaving posValue and posLastCount at 0. The second reading, 13.0, then reads as 0.5.
    for (int kind : {PI_HEID, PI_USDED2, PI_METRONICS, PI_ZENCODER}) {
        SCOPED_TRACE(kind);
        SetUp();
        r.posInstrType = kind;
        r.posValue = 99;
        r.posLastCount = 5;
        // The fake returns inches for Z, which the dispatch multiplies by 25.4. EXPECT_DOUBLE_EQ
        // and EXPECT_NEAR absorb the rounding this introduces.
        const double scale = kind == PI_ZENCODER ? 1 / 25.4 : 1; // Z reads inches
        fake.reads = {{0, 0, 0, 12.5 * scale}, {0, 0, 0, 13.0 * scale}};
        ASSERT_EQ(pi_dmiCtrl_initDmi(&r, 0), 0);
        EXPECT_DOUBLE_EQ(r.posZero, 12.5);
        EXPECT_EQ(r.posValue, 0);
        EXPECT_EQ(r.posLastCount, 0);
        EXPECT_EQ(r.posReady, 1);
        ASSERT_EQ(pi_dmiCtrl_readPos(&r), 0);
        EXPECT_NEAR(r.posValue, 0.5, 1e-12);
        TearDown();
    }
}

// Each failure prints the kind's own line, then the dispatch line naming the returned code, and
// leaves posReady at 0. USDED2 reports its open error but returns ERR_CANT_ACCESS_USDED2. A bad
// init status becomes ERR_POS_INSTR_READ. Unsupported kinds print only the dispatch line.
TEST_F(Dispatch, InitFailureLinesAndCodes)
{
    struct Case {
        int kind;
        int openRc, initRc, initStatus;
        int rc;
        const char *text;
    };
    const Case cases[] = {
        {PI_QDI, ERR_CANT_OPEN_SERIAL, 0, 0, ERR_CANT_OPEN_SERIAL,
         "pi_dmiCtrl::initQdi - Error calling pi_qdi_open: ERR_CANT_OPEN_SERIAL\n"},
        {PI_QDI, 0, 0, 4, ERR_POS_INSTR_READ, "pi_dmiCtrl::initQdi - pi_qdi_init status: 4\n"},
        {PI_ORBEX, 0, ERR_ORBEX_INIT, 0, ERR_ORBEX_INIT,
         "pi_dmiCtrl::initOrbex - Error calling pi_orbex_init: ERR_ORBEX_INIT\n"},
        {PI_HEID, 0, 0, 1, ERR_POS_INSTR_READ, "pi_dmiCtrl::initHeid - pi_heid_init status: 1\n"},
        {PI_USDED2, ERR_POS_INSTR_COMM, 0, 0, ERR_CANT_ACCESS_USDED2,
         "pi_dmiCtrl::initUsded2 - Error calling pi_usded2_open: ERR_POS_INSTR_COMM\n"},
        {PI_KTXQDI51, 0, ERR_POS_INSTR_INIT, 0, ERR_POS_INSTR_INIT,
         "pi_dmiCtrl::initKtxQdi51 - Error calling pi_ktx_qdi51_init: ERR_POS_INSTR_INIT\n"},
        {PI_RENISHAW_STEPNET, ERR_INVALID_PARAM, 0, 0, ERR_INVALID_PARAM,
         "pi_dmiCtrl::initRenishawStepnet - Error calling pi_renishaw_stepnet_open: ERR_INVALID_PARAM\n"},
        {PI_LCDMI, 0, ERR_RTIO, 0, ERR_RTIO,
         "pi_dmiCtrl::initLcdmi - Error calling pi_lcdmi_init: ERR_RTIO\n"},
        {PI_MICROLYNX, 0, 0, 0, ERR_NO_POSITION_INSTR, ""},
        {13, 0, 0, 0, ERR_NO_POSITION_INSTR, ""},
        {0, 0, 0, 0, ERR_NO_POSITION_INSTR, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        CapturedMessages msgs;
        r.posInstrType = c.kind;
        fake.openRc = c.openRc;
        fake.initRc = c.initRc;
        fake.initStatus = c.initStatus;
        EXPECT_EQ(pi_dmiCtrl_initDmi(&r, 0), c.rc);
        // An empty text means that only the dispatch line is expected.
        EXPECT_EQ(msgs.text(), std::string(c.text) + "pi_dmiCtrl_initDmi: " + u_error_name(c.rc) + "\n");
        EXPECT_EQ(r.posReady, 0);
        TearDown();
    }
}

// An init on an open port of the same kind skips both open and close. A record whose kind differs
// from posPortKind is closed and then opened again.
TEST_F(Dispatch, OpensOnlyAClosedPortAndClosesAnotherKindsConnection)
{
    r.posInstrType = PI_QDI51;
    ASSERT_EQ(pi_dmiCtrl_initDmi(&r, 0x301), 0);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.lastOption, 1); // the low byte of the option
    EXPECT_EQ(r.posPortKind, PI_QDI51);
    ASSERT_EQ(pi_dmiCtrl_initDmi(&r, 0), 0);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.closes, 0);

    r.posInstrType = PI_STEPNET; // the record now names another kind
    ASSERT_EQ(pi_dmiCtrl_initDmi(&r, 0), 0);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(fake.opens, 2);
    EXPECT_EQ(r.posPortKind, PI_STEPNET);
}

// The record is not reset between steps. An axis lookup error passes through from both init and
// read, each logging under its own function name.
TEST_F(Dispatch, ZEncoderHomesOnlyForHomeType5)
{
    CapturedMessages msgs;
    r.posInstrType = PI_ZENCODER;
    fake.zAxisRc = ERR_MC_NOT_AVAIL;
    EXPECT_EQ(pi_dmiCtrl_initDmi(&r, 0), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl::initZEncoder - No active motion controller\n"
                           "pi_dmiCtrl_initDmi: ERR_MC_NOT_AVAIL\n");
    msgs.clear();
    fake.zAxisRc = ERR_MC_NO_ACTIVE_ZENCODER;
    EXPECT_EQ(pi_dmiCtrl_readPos(&r), ERR_MC_NO_ACTIVE_ZENCODER);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl::readPosZEncoder - No Z axis\n"
                           "pi_dmiCtrl_readPos: ERR_MC_NO_ACTIVE_ZENCODER\n");

    fake.zAxisRc = 0;
    fake.zHomeType = 5;
    fake.zHomeRc = ERR_MC_NOT_AVAIL;
    msgs.clear();
    // Only home type 5 calls z_find_home, and any failure there is reported as ERR_POS_INSTR_INIT.
    EXPECT_EQ(pi_dmiCtrl_initDmi(&r, 0), ERR_POS_INSTR_INIT);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl::initZEncoder - Error calling mc_find_home: ERR_MC_NOT_AVAIL\n"
                           "pi_dmiCtrl_initDmi: ERR_POS_INSTR_INIT\n");
    fake.zHomeType = 4;
    fake.zHomes = 0;
    fake.reads = {{0, 0, 0, 1.0}};
    // Home type 4 skips homing, and the zero reading of 1.0 inch becomes posZero = 25.4 mm.
    EXPECT_EQ(pi_dmiCtrl_initDmi(&r, 0), 0);
    EXPECT_EQ(fake.zHomes, 0);
    EXPECT_DOUBLE_EQ(r.posZero, 25.4);
}

// The expected value is the signed reading minus posZero. For LCDMI, for example, -2 - 0.5 = -2.5.
TEST_F(Dispatch, MillimetreKindsTakeSignAndAirIndexAsTheirDriversNeed)
{
    struct Case {
        int kind;
        double expected; // posValue for a driver reading of 2 mm, posWavelenSel 24
    };
    const Case cases[] = {{PI_LCDMI, -2},           {PI_QDI51, -2},  {PI_KTXQDI51, -2},
                          {PI_RENISHAW_STEPNET, 2}, {PI_STEPNET, 2}, {PI_METRONICS, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        ready(c.kind);
        r.posWavelenSel = PI_WAVELEN_A;
        r.posAirIndex = 1.25;
        r.posZero = 0.5;
        fake.reads = {{0, 0, 0, 2.0}};
        ASSERT_EQ(pi_dmiCtrl_readPos(&r), 0);
        EXPECT_EQ(r.posValue, c.expected - 0.5);
        // Only these three kinds are checked for forwarding the air index.
        if (c.kind == PI_LCDMI || c.kind == PI_QDI51 || c.kind == PI_RENISHAW_STEPNET) {
            EXPECT_EQ(fake.lastAir, 1.25);
        }
    }
}

// Nothing moves before conversion, because the Orbex reading equals posLastCount. The expected
// value is written twice, as a formula and as a rounded number.
TEST_F(Dispatch, GetPosConvertsUnits)
{
    // 254000 Orbex counts, wavelength 25, nanometres.
    ready(PI_ORBEX, 254000, 254000);
    r.posWavelenSel = PI_WAVELEN_B;
    fake.reads = {{0, 254000, 0}};
    double v = 0;
    ASSERT_EQ(pi_dmiCtrl_getPos(&r, PI_UNIT_NANOMETER, &v), 0);
    EXPECT_NEAR(v, 6.32991501e-7 / (1.0002714 * 254) * 254000 * 1e9, 1e-6);
    EXPECT_NEAR(v, 632819.75, 0.01);

    struct Case {
        int kind;
        int unit;
        uint8_t wavelen;
        double value; // posValue
        double expected;
    };
    const double qdiNm = 6.32991528e-7 / (1.0002714 * 256) * 1000 * 1e9;
    const Case cases[] = {
        {PI_QDI, PI_UNIT_NANOMETER, 24, 1000, qdiNm},
        {PI_QDI, PI_UNIT_MICROMETER, 24, 1000, qdiNm / 1000},
        {PI_QDI, 23, 24, 1000, inf},
        {PI_QDI, 24, 24, 1000, inf}, // wavelength entries are not units
        {PI_QDI, 25, 24, 1000, inf},
        {PI_QDI, 26, 24, 1000, inf},
        {PI_QDI, PI_UNIT_METER, 7, 1000, inf}, // no such wavelength
        {PI_HEID, PI_UNIT_INCH, 24, 25.4, 1.0},
        {PI_HEID, PI_UNIT_MICRON, 24, 2.5, 2500},
        {PI_HEID, PI_UNIT_ANGSTROM, 24, 1, 1e7},
        {PI_STEPNET, 10, 24, 1, inf},
        {PI_STEPNET, 24, 24, 1, inf},
        {PI_LCDMI, PI_UNIT_FOOT, 24, 304.8, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " unit " + std::to_string(c.unit));
        ready(c.kind, 0, c.value);
        r.posWavelenSel = c.wavelen;
        // A reading that leaves posValue where it is.
        if (c.kind == PI_QDI)
            fake.reads = {{0, 0, 0}};
        else
            fake.reads = {{0, 0, 0, c.kind == PI_LCDMI && c.wavelen == 24 ? -c.value : c.value}};
        double out = 0;
        ASSERT_EQ(pi_dmiCtrl_getPos(&r, c.unit, &out), 0);
        // The tolerance is relative, 1e-12 of the expected value, and inf is compared exactly.
        if (std::isinf(c.expected))
            EXPECT_EQ(out, inf);
        else
            EXPECT_NEAR(out, c.expected, std::fabs(c.expected) * 1e-12);
    }
}

TEST_F(Dispatch, GetPosInitialisesFirstAndRefusesBadArguments)
{
    CapturedMessages msgs;
    double v = 0;
    // A null record still gets its output set to inf. Both refusals are logged under the readPos
    // name, and the null-output call opens nothing, as fake.opens at 486 shows.
    EXPECT_EQ(pi_dmiCtrl_getPos(nullptr, PI_UNIT_METER, &v), ERR_NO_POSITION_INSTR);
    EXPECT_EQ(v, inf);
    r.posInstrType = PI_HEID;
    EXPECT_EQ(pi_dmiCtrl_getPos(&r, PI_UNIT_METER, nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl_readPos: ERR_NO_POSITION_INSTR\npi_dmiCtrl_readPos: ERR_BAD_PARAM\n");

    // Not ready: initialise (open, init, the zero reading), then read.
    fake.reads = {{0, 0, 0, 3.0}, {0, 0, 0, 4.0}};
    // Initialising takes 3.0 as the zero, and the read returns 4.0 - 3.0 = 1.0 mm. The empty queue
    // shows exactly two reads took place.
    ASSERT_EQ(pi_dmiCtrl_getPos(&r, PI_UNIT_MILLIMETER, &v), 0);
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.inits, 1);
    EXPECT_DOUBLE_EQ(v, 1.0);
    EXPECT_TRUE(fake.reads.empty());
}

// Whole seconds are rounded first, so 59.6 becomes 60, which prints as 00:01:00. The largest value
// shown is 359999, which prints as 99:59:59. Larger, negative or non-finite values print as eight
// spaces.
TEST(HmsText, FormatsAndBlanks)
{
    struct Case {
        double seconds;
        const char *text;
    };
    const Case cases[] = {
        {3725, "01:02:05"},   {0, "00:00:00"},      {59.6, "00:01:00"}, // rounds the whole
        {359999, "99:59:59"}, {360000, "        "}, {inf, "        "},
        {-inf, "        "},   {-1, "        "},     {std::nan(""), "        "},
        {1e300, "        "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        char buf[QX_HMS_TEXT_SIZE + 4];
        // Filling the buffer with 'Z' shows that the writer stops inside QX_HMS_TEXT_SIZE bytes,
        // terminator included.
        std::memset(buf, 'Z', sizeof buf);
        u_hms_text(buf, c.seconds);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[QX_HMS_TEXT_SIZE], 'Z'); // nothing past the capacity
    }
}

} // namespace

namespace {

// Uses the real drivers because it has no fixture. With no motion record attached, init reports
// ERR_MC_NOT_AVAIL. A record whose Z axis is MC_AXIS_NOT_FOUND gives ERR_MC_NO_ACTIVE_ZENCODER.
TEST(ZEncoderDrivers, ShippedTableAsksTheMotionRecord)
{
    CapturedMessages msgs;
    sys_info_t r{};
    sb_resetCal(&r);
    r.posPort = QX_INVALID_HANDLE;
    r.posInstrType = PI_ZENCODER;
    EXPECT_EQ(pi_dmiCtrl_initDmi(&r, 0), ERR_MC_NOT_AVAIL);
    // mci must outlive every use of r.motionCtrlInfo, which points into it.
    auto mci = std::make_unique<mc_info_t>();
    mci->z_axis = MC_AXIS_NOT_FOUND;
    r.motionCtrlInfo = mci.get();
    EXPECT_EQ(pi_dmiCtrl_initDmi(&r, 0), ERR_MC_NO_ACTIVE_ZENCODER);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl::initZEncoder - No active motion controller\n"
                           "pi_dmiCtrl_initDmi: ERR_MC_NOT_AVAIL\n"
                           "pi_dmiCtrl::initZEncoder - No Z axis\n"
                           "pi_dmiCtrl_initDmi: ERR_MC_NO_ACTIVE_ZENCODER\n");
}

} // namespace
