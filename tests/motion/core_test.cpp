// The motion core against a scripted backend: selection, defaults, checks, lookup,
// conversions, position reads, stacks and listings.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fake_backend.h"
#include "motion/homing_seams.h"
#include "test_support.h"

using qx::test::CapturedMessages;
using qx::test::FakeBackend;
using qx::test::make_info;

namespace {

// Drives the motion core through the shared operation table mc_ops, which the core calls for every
// controller operation. mc_select_backend picks a kind from the device name and has the filler
// registered for that kind write the table. mc_reset_backend puts the default table back, and in
// it every slot answers ERR_MC_NOT_AVAIL. Most tests install a FakeBackend, whose settable results
// and recorded calls show exactly what reached the controller, and build a description with
// make_info from a string of axis labels, where '-' leaves a slot inactive. Because mc_ops is
// global, a test that changes it restores the standard fillers or resets the backend before it
// ends.
int fake_family_2()
{
    return 2;
}
// A family number different from fake_family_2's, so the selection test can tell from
// controller_family which filler ran.
int fake_family_3()
{
    return 3;
}
// Sets only the family slot, which is enough to show that the PMAC filler was the one called.
void fill_pmac(mc_ops_t &o)
{
    o.controller_family = fake_family_2;
}
void fill_library(mc_ops_t &o)
{
    o.controller_family = fake_family_3;
}

// For one test's scope, replaces the PMAC and library fillers with the two above. The destructor
// puts back the standard fill_pmac_ops and fill_ktx_ops and resets the backend, so later tests
// start from the default table.
struct BackendFillers {
    BackendFillers()
    {
        qx::motion::set_backend_filler(MC_KIND_PMAC, fill_pmac);
        qx::motion::set_backend_filler(MC_KIND_LIBRARY, fill_library);
    }
    ~BackendFillers()
    {
        qx::motion::set_backend_filler(MC_KIND_PMAC, qx::motion::fill_pmac_ops);
        qx::motion::set_backend_filler(MC_KIND_LIBRARY, qx::motion::fill_ktx_ops);
        mc_reset_backend(nullptr, nullptr);
    }
};

// Names are matched case-insensitively. "kaltranex" must match whole (KaltraneX2 falls back) and
// PMAC must start the name (XPMAC falls back). Every other name gives kind 1, the kind that COM2
// and /dev/ttyS0 also get.
TEST(MotionCore, BackendIsChosenByDeviceName)
{
    BackendFillers fillers;
    const struct {
        const char *device;
        int kind;
    } cases[] = {{"COM2", 1},  {"/dev/ttyS0", 1}, {"kaltranex", 3},  {"KaltraneX", 3}, {"kALTRANEx", 3},
                 {"PMAC1", 2}, {"pmac", 2},       {"KaltraneX2", 1}, {"XPMAC", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        mc_info_t mci = make_info("");
        ASSERT_EQ(mc_select_backend(nullptr, &mci, c.device), 0);
        EXPECT_EQ(mci.kind, c.kind);
        EXPECT_EQ(mc_ops.controller_family(), c.kind);
        // The reset sets kind back to 0, so each case selects from the default state.
        mc_reset_backend(nullptr, &mci);
        EXPECT_EQ(mci.kind, 0);
    }
}

// The slots of the operation table in force that are empty.
int empty_slots_in_force()
{
    // Reads mc_ops as an array of function pointers of the same total size, so each member of
    // mc_ops_t is counted as one slot, and a null entry counts as empty.
    void (*slots[sizeof(mc_ops_t) / sizeof(void (*)(void))])(void);
    std::memcpy(slots, &mc_ops, sizeof slots);
    int n = 0;
    for (auto *slot : slots)
        n += slot == nullptr;
    return n;
}
// Holds the number of empty slots fill_from_empty saw in force partway through filling; -1 means
// the filler never ran.
int emptyWhileFilling = -1;
// A backend's filler starts from an empty table, as the standard one does, and
// looks at the table in force halfway.
void fill_from_empty(mc_ops_t &o)
{
    // This filler empties the table it was handed. The expected count of 0 therefore shows that
    // the core hands the filler a table other than mc_ops and installs the result only once it is
    // filled.
    o = mc_ops_t{};
    emptyWhileFilling = empty_slots_in_force();
    qx::motion::fill_nova_ops(o);
}

// Another thread may call through the table while a backend is chosen: the table in
// force has no empty slot at any time.
TEST(MotionCore, BackendSelectionNeverShowsAnEmptySlot)
{
    BackendFillers fillers;
    qx::motion::set_backend_filler(MC_KIND_PMAC, fill_from_empty);
    // The reset puts the default table in force, and that table has no empty slot, which the next
    // assertion confirms before selection starts.
    mc_reset_backend(nullptr, nullptr);
    ASSERT_EQ(empty_slots_in_force(), 0);
    mc_info_t mci = make_info("");
    ASSERT_EQ(mc_select_backend(nullptr, &mci, "PMAC1"), 0);
    EXPECT_EQ(emptyWhileFilling, 0);
    EXPECT_EQ(empty_slots_in_force(), 0);
    mc_reset_backend(nullptr, &mci);
}

// set_position_read(nullptr) puts back the reader the library fills, whatever was in
// force when it was first called.
TEST(MotionCore, PositionReadResetIsTheLibrarysReader)
{
    // library is the reader in force before this test changes anything. Resetting with nullptr
    // must restore it, not the reader that ScopedHomingSeams installed for the test's scope.
    const auto library = qx::motion::homing_seams().position_read;
    ASSERT_NE(library, nullptr);
    auto stand_in = [](sys_info_t *, int, double *) { return 7; };
    auto other = [](sys_info_t *, int, double *) { return 8; };
    // The unary + turns each captureless lambda into a plain function pointer, so it can be stored
    // as a reader and compared.
    qx::motion::ScopedHomingSeams scoped({+stand_in});
    qx::motion::set_position_read(+other);
    EXPECT_EQ(qx::motion::homing_seams().position_read, +other);
    qx::motion::set_position_read(nullptr);
    EXPECT_EQ(qx::motion::homing_seams().position_read, library);
}

// With no filler registered, selection fails and leaves kind 0 and the default table, whose family
// is 0. No BackendFillers guard is used here, so the standard PMAC filler is put back by hand at
// the end.
TEST(MotionCore, BackendWithoutImplementationIsNotAvailable)
{
    mc_reset_backend(nullptr, nullptr);
    qx::motion::set_backend_filler(MC_KIND_PMAC, nullptr);
    mc_info_t mci = make_info("");
    EXPECT_EQ(mc_select_backend(nullptr, &mci, "PMAC0"), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mci.kind, 0);
    EXPECT_EQ(mc_ops.controller_family(), 0);
    qx::motion::set_backend_filler(MC_KIND_PMAC, qx::motion::fill_pmac_ops);
}

// Selecting COM1 and then resetting leaves the default table. Each call in results must answer
// ERR_MC_NOT_AVAIL, while process_events answers 0, controller_family 0 and max_axes 8.
TEST(MotionCore, DefaultSlotsAnswerNotAvailable)
{
    mc_info_t mci = make_info("XYZ");
    mc_select_backend(nullptr, &mci, "COM1");
    mc_reset_backend(nullptr, &mci);
    int16_t i16 = 0;
    uint16_t u16 = 0, u16b = 0;
    int32_t i32 = 0;
    uint8_t u8 = 0;
    int e = 0, d = 0;
    char name[32];
    uint16_t axes[1] = {0};
    const int results[] = {
        mc_ops.get_axis_config(&mci, 0, &i16),
        mc_ops.set_accel(&mci, 0, 1),
        mc_ops.set_velocity(&mci, 0, 1),
        mc_ops.set_ss_vel(&mci, 0, 1),
        mc_ops.set_mode(&mci, 0, 1),
        mc_ops.enable_fkey(&mci),
        mc_ops.disable_fkey(&mci),
        mc_ops.enable_joystick(&mci, 8),
        mc_ops.disable_joystick(&mci, 8),
        mc_ops.enable_pos_report(&mci),
        mc_ops.disable_pos_report(&mci),
        mc_ops.move(&mci, 0, 1.0f),
        mc_ops.reserved13(),
        mc_ops.stop(&mci, 8),
        mc_ops.get_status(&mci, 8, &u16),
        mc_ops.get_error(&mci, 8, &u16),
        mc_ops.get_ipos(&mci, 0, &i32),
        mc_ops.get_revision(&mci, &u16, &u16b),
        mc_ops.fkey_label(&mci, "x"),
        mc_ops.z_home(&mci, 0),
        mc_ops.find_home(&mci, 0),
        mc_ops.get_event(&mci, &e, &d),
        mc_ops.get_config(&mci, name, &u16, &u16b),
        mc_ops.home_state(&mci, 0, &u16),
        mc_ops.axis_pos_report(&mci, 0, 1),
        mc_ops.vect_motion(&mci, 1),
        mc_ops.get_vect_motion(&mci, &u8),
        mc_ops.queue_joystick(&mci, 0, 0),
        mc_ops.delay_motion(&mci, 1),
        mc_ops.get_delay_motion(&mci, &u8),
        mc_ops.home_multiple_axes(&mci, axes, 1, 0),
        mc_ops.cancel_delayed_motion(&mci),
        mc_ops.clamp_stage(&mci, 0),
        mc_ops.unclamp_stage(&mci, 0),
        mc_ops.enable_auto_clamp(&mci),
        mc_ops.disable_auto_clamp(&mci),
        mc_ops.enable_auto_focus(&mci),
        mc_ops.disable_auto_focus(&mci),
        mc_ops.auto_focus_zero_set(&mci),
        mc_ops.auto_focus_zero_clear(&mci),
        mc_ops.is_auto_focus_enabled(&mci, &u8),
        mc_ops.is_auto_focus_zero_set(&mci, &u8),
        mc_ops.is_stage_clamped(&mci, 0, &u8),
        mc_ops.get_supports_external_closed_loop(&mci, 0, &u8),
        mc_ops.get_external_closed_loop_enabled(&mci, 0, &u8),
        mc_ops.set_external_closed_loop_enabled(&mci, 0, 1),
        mc_ops.get_external_closed_loop_amp_fault(&mci, 0, &u8),
        mc_ops.set_align_view_indicator(&mci, 1),
        mc_ops.close_comm(nullptr, &mci),
        mc_ops.open_comm(nullptr, "COM1", 1, 1),
        mc_ops.clear_comm(QX_INVALID_HANDLE),
    };
    // i is the call's position in results, so a failure identifies the slot by its place in the
    // list.
    for (std::size_t i = 0; i < std::size(results); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], ERR_MC_NOT_AVAIL);
    }
    EXPECT_EQ(mc_ops.process_events(&mci), 0);
    EXPECT_EQ(mc_ops.controller_family(), 0);
    EXPECT_EQ(mc_ops.max_axes(), 8);
}

// An operation a controller does not have answers "nothing to do" from the standard
// table: 0, and a flag asked for reads 0 (a missing output is no fault).  The serial
// controller and the motion library have none of these; the motion library has no
// function keys or slew speed either; the PMAC card has no align/view indicator.
TEST(MotionCore, OperationsAControllerDoesNotHaveDoNothing)
{
    // The flags say which groups of do-nothing slots each standard filler provides: stage for the
    // motion, clamp and focus group, keys for the function keys and slew speed, align_view for the
    // indicator.
    mc_info_t mci = make_info("XYZ");
    const struct {
        qx::motion::BackendFiller fill;
        bool stage, keys, align_view;
    } backends[] = {{qx::motion::fill_nova_ops, true, false, true},
                    {qx::motion::fill_ktx_ops, true, true, false},
                    {qx::motion::fill_pmac_ops, false, false, true}};
    for (const auto &b : backends) {
        // Each filler writes into a fresh local table, so mc_ops in force is not touched.
        mc_ops_t o{};
        b.fill(o);
        if (b.align_view) {
            EXPECT_EQ(o.set_align_view_indicator(&mci, 1), 0);
        }
        if (b.keys) {
            EXPECT_EQ(o.enable_fkey(&mci), 0);
            EXPECT_EQ(o.disable_fkey(&mci), 0);
            EXPECT_EQ(o.fkey_label(&mci, "x"), 0);
            EXPECT_EQ(o.set_ss_vel(&mci, 0, 1), 0);
        }
        if (!b.stage)
            continue;
        const int done[] = {o.vect_motion(&mci, 1),
                            o.delay_motion(&mci, 1),
                            o.cancel_delayed_motion(&mci),
                            o.clamp_stage(&mci, 0),
                            o.unclamp_stage(&mci, 0),
                            o.enable_auto_clamp(&mci),
                            o.disable_auto_clamp(&mci),
                            o.enable_auto_focus(&mci),
                            o.disable_auto_focus(&mci),
                            o.auto_focus_zero_set(&mci),
                            o.auto_focus_zero_clear(&mci),
                            o.get_vect_motion(&mci, nullptr),
                            o.is_stage_clamped(&mci, 0, nullptr)};
        for (std::size_t i = 0; i < std::size(done); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(done[i], 0);
        }
        int (*const flags[])(mc_info_t *, uint8_t *) = {o.get_vect_motion, o.get_delay_motion,
                                                        o.is_auto_focus_enabled, o.is_auto_focus_zero_set};
        for (auto flag : flags) {
            // 0xAA primes the output, so an answer that left it unwritten would be caught; each
            // answer must write 0.
            uint8_t on = 0xAA;
            EXPECT_EQ(flag(&mci, &on), 0);
            EXPECT_EQ(on, 0);
        }
        uint8_t clamped = 0xAA;
        EXPECT_EQ(o.is_stage_clamped(&mci, 0, &clamped), 0);
        EXPECT_EQ(clamped, 0);
    }
}

// Firmware decides the features tied to it. Feature 0 needs firmware 0.4 on family 1, and 0.5 is
// still too old for it on family 2. Feature 2 ignores firmware and checks system against ranges:
// with family 1, 65000 and 65999 are accepted while 64999 and 66000 are not. Family 0 lacks
// feature 0 even at firmware 9.9, and family 3 lacks feature 7.
TEST(MotionCore, FeaturesFollowFamilyAndFirmware)
{
    struct Case {
        int family;
        uint16_t major, minor;
        int feature;
        int system;
        int expected;
    };
    const Case cases[] = {
        {1, 0, 3, 0, 0, 0},      {1, 0, 4, 0, 0, 1},      {2, 0, 4, 0, 0, 0},      {2, 0, 5, 1, 0, 1},
        {1, 2, 0, 3, 0, 0},      {1, 2, 1, 3, 0, 1},      {1, 9, 9, 4, 0, 0},      {2, 0, 6, 4, 0, 1},
        {1, 2, 2, 5, 0, 0},      {1, 2, 3, 5, 0, 1},      {1, 3, 0, 6, 0, 1},      {2, 1, 7, 5, 0, 0},
        {2, 1, 8, 6, 0, 1},      {3, 0, 0, 6, 0, 1},      {0, 9, 9, 0, 0, 0},      {3, 0, 0, 7, 0, 0},
        {1, 0, 0, 2, 64999, 0},  {1, 0, 0, 2, 65000, 1},  {1, 0, 0, 2, 65999, 1},  {1, 0, 0, 2, 66000, 0},
        {2, 0, 0, 2, 689999, 1}, {2, 0, 0, 2, 690000, 0}, {1, 0, 0, 2, 71000, 1},  {1, 0, 0, 2, 72000, 0},
        {1, 0, 0, 2, 529999, 1}, {1, 0, 0, 2, 530000, 0}, {1, 0, 0, 2, 739999, 1}, {1, 0, 0, 2, 49999, 0},
    };
    // A captureless lambda cannot reach a local, so the family for each case lives in this static.
    static int family = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "family " << c.family << " fw " << c.major << "." << c.minor
                                        << " feature " << c.feature << " system " << c.system);
        family = c.family;
        // This assigns straight into the shared table; the reset after the loop puts the default
        // back.
        mc_ops.controller_family = [] { return family; };
        mc_info_t mci = make_info("X");
        mci.fw_major = c.major;
        mci.fw_minor = c.minor;
        EXPECT_EQ(mc_feature_supported(c.feature, &mci, c.system) != 0, c.expected != 0);
    }
    mc_reset_backend(nullptr, nullptr);
}

// From firmware 2.3, state 1 gives ERR_MC_NEEDS_RESET, state 2 gives ERR_MC_KILL_SWITCH and any
// other non-zero state gives ERR_MC_MISC. At 2.2 the state is ignored, so state 2 passes.
TEST(MotionCore, StateCheckOnlyWithStateFeature)
{
    FakeBackend fake; // serial family
    const struct {
        uint16_t major, minor;
        int state;
        int expected;
    } cases[] = {{2, 3, 0, 0},
                 {2, 3, 1, ERR_MC_NEEDS_RESET},
                 {2, 3, 2, ERR_MC_KILL_SWITCH},
                 {2, 3, 7, ERR_MC_MISC},
                 {2, 2, 2, 0}};
    for (const auto &c : cases) {
        mc_info_t mci = make_info("X");
        mci.fw_major = c.major;
        mci.fw_minor = c.minor;
        mci.state = c.state;
        EXPECT_EQ(mc_check_state(&mci), c.expected) << c.state;
    }
    EXPECT_EQ(mc_check_state(nullptr), ERR_MC_NOT_AVAIL);
}

// In "XZ-Z" the label Z sits at slots 1 and 3; the active one with the lower index wins. Matching
// is case-sensitive, so 'x' is not found.
TEST(MotionCore, FindAxisTakesLowestActiveIndex)
{
    mc_info_t mci = make_info("XZ-Z");
    EXPECT_EQ(mc_find_axis(&mci, 'Z'), 1);
    mci.axis[1].active = 0;
    EXPECT_EQ(mc_find_axis(&mci, 'Z'), 3);
    EXPECT_EQ(mc_find_axis(&mci, 'Y'), MC_AXIS_NOT_FOUND);
    EXPECT_EQ(mc_find_axis(&mci, 'x'), MC_AXIS_NOT_FOUND);
}

// Looks up y by linear interpolation between the two neighbouring points. Example: 1.5 lies
// between (1,10) and (2,30), giving 20. For 5.1 in uneven, (100−2)/(10−0.2) = 10 per unit, so y =
// 2 + 4.9 × 10 = 51. Both ends are inclusive; anything outside, NaN included, is out of range. A
// repeated x, a falling x, a NaN point or a count of 0 makes the table invalid.
TEST(MotionCompensation, LookupCases)
{
    u_pair_f32_t even[] = {{0, 0}, {1, 10}, {2, 30}, {3, 60}};
    u_pair_f32_t uneven[] = {{0, 0}, {0.1f, 1}, {0.2f, 2}, {10, 100}};
    u_pair_f32_t one[] = {{5, 7}};
    u_pair_f32_t flat[] = {{1, 1}, {1, 2}};
    u_pair_f32_t unsorted[] = {{0, 0}, {3, 3}, {2, 2}, {4, 4}};
    u_pair_f32_t with_nan[] = {{0, 0}, {NAN, 1}, {2, 2}};
    struct Case {
        u_pair_f32_t *pairs;
        int n;
        double x;
        int rc;
        double y;
    };
    const Case cases[] = {
        {even, 4, 1.5, 0, 20},
        {even, 4, 2, 0, 30},
        {even, 4, 0, 0, 0},
        {even, 4, 3, 0, 60},
        {even, 4, -0.001, ERR_PARAM_OUT_OF_RANGE, 0},
        {even, 4, 3.001, ERR_PARAM_OUT_OF_RANGE, 0},
        {even, 4, NAN, ERR_PARAM_OUT_OF_RANGE, 0},
        {uneven, 4, 5.1, 0, 2 + (5.1 - 0.2) * 98 / 9.8},
        {uneven, 4, 0.15, 0, 1.5},
        {one, 1, 5, 0, 7},
        {one, 1, 5.5, ERR_PARAM_OUT_OF_RANGE, 0},
        {flat, 2, 1, ERR_INVALID_PARAM, 0},
        {unsorted, 4, 2.5, ERR_INVALID_PARAM, 0},
        {with_nan, 3, 1, ERR_INVALID_PARAM, 0},
        {even, 0, 1, ERR_INVALID_PARAM, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " x " << c.x);
        // The table borrows a local array and owns nothing, so it is never freed.
        mc_comp_table_t t{c.n, c.n, c.pairs};
        double y = -1;
        ASSERT_EQ(mc_comp_lookup(&t, c.x, &y), c.rc);
        if (c.rc == 0) {
            EXPECT_NEAR(y, c.y, 1e-5);
        }
    }
    // A null table is refused rather than read.
    double y = 0;
    EXPECT_EQ(mc_comp_lookup(nullptr, 1, &y), ERR_INVALID_PARAM);
}

// Builds a heap table through the library's allocators, so that the description can own it and
// free it through mc_free_comp_tables or mc_release_info.
mc_comp_table_t *new_table(std::initializer_list<u_pair_f32_t> pairs)
{
    auto *t = static_cast<mc_comp_table_t *>(u_calloc_hook(1, sizeof(mc_comp_table_t)));
    u_array_pair_f32_alloc(t, static_cast<int>(pairs.size()));
    int i = 0;
    for (auto p : pairs)
        t->data[i++] = p;
    return t;
}

// mc_free_comp_tables frees both tables of one axis and clears both pointers. Axis 8 is past the
// last slot, 7, and a null description answers ERR_MC_NOT_AVAIL.
TEST(MotionCompensation, DescriptionOwnsAndReleasesTables)
{
    mc_info_t mci = make_info("XY");
    mci.axis[0].cmd_comp_table = new_table({{0, 0}, {1, 1}});
    mci.axis[0].pos_comp_table = new_table({{0, 0}, {1, 1}});
    mci.axis[1].pos_comp_table = new_table({{0, 0}, {1, 1}});
    EXPECT_EQ(mc_free_comp_tables(&mci, 0), 0);
    EXPECT_EQ(mci.axis[0].cmd_comp_table, nullptr);
    EXPECT_EQ(mci.axis[0].pos_comp_table, nullptr);
    EXPECT_EQ(mc_free_comp_tables(&mci, 8), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_free_comp_tables(nullptr, 0), ERR_MC_NOT_AVAIL);
    // the rest goes with the description (the sanitizer sees a leak otherwise)
    mc_release_info(&mci);
    EXPECT_EQ(mci.axis[1].pos_comp_table, nullptr);
    EXPECT_EQ(mci.handle, QX_INVALID_HANDLE);
}

TEST(MotionUnits, CountsRoundHalfAwayFromZeroAndRotaryAxesUseDegrees)
{
    // 0.00003125 × 16000 = 0.5 counts, and 0.5 rounds up to 1 while −0.5 rounds down to −1. On the
    // rotary axis, 360 degrees × 16000/360 gives 16000.
    mc_info_t mci = make_info("XT"); // 16000 counts per inch, 16000/360 per degree
    EXPECT_EQ(mc_units_to_counts(&mci, 0, 1.0f), 16000);
    EXPECT_EQ(mc_units_to_counts(&mci, 0, 0.00003125f), 1);   // 0.5 count
    EXPECT_EQ(mc_units_to_counts(&mci, 0, -0.00003125f), -1); // -0.5 count
    EXPECT_EQ(mc_units_to_counts(&mci, 1, 360.0f), 16000);
    // Axis 8 and an inactive axis both give 0 counts.
    EXPECT_EQ(mc_units_to_counts(&mci, 8, 1.0f), 0);
    mci.axis[0].active = 0;
    EXPECT_EQ(mc_units_to_counts(&mci, 0, 1.0f), 0);
    int32_t c = 0;
    mci.axis[0].active = 1;
    // 1e6 inches is 1.6e10 counts, beyond int32_t, so checked_counts refuses it and NaN with
    // ERR_MC_RANGE, while mc_units_to_counts clamps to the int32_t limits instead.
    EXPECT_EQ(qx::motion::checked_counts(&mci, 0, 1e6, &c), ERR_MC_RANGE);
    EXPECT_EQ(qx::motion::checked_counts(&mci, 0, NAN, &c), ERR_MC_RANGE);
    EXPECT_EQ(mc_units_to_counts(&mci, 0, 1e6f), INT32_MAX);
    EXPECT_EQ(mc_units_to_counts(&mci, 0, -1e6f), INT32_MIN);
}

// With a Y axis found, a T reading is folded into the range above −180 up to 180: 270 gives −90,
// and both −180 and 540 give 180. With no Y axis only whole turns are removed and the sign is
// kept, so 270 stays 270 and −400 gives −40.
TEST(MotionUnits, CountsToUnitsAppliesZerosCompensationAndTFold)
{
    struct Case {
        const char *labels;
        double degrees;
        float expected;
    };
    const Case cases[] = {{"XYT", 270, -90}, {"X-T", 270, 270},  {"XYT", -400, -40}, {"X-T", -400, -40},
                          {"XYT", 180, 180}, {"XYT", -180, 180}, {"XYT", 540, 180}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.labels << " " << c.degrees);
        mc_info_t mci = make_info(c.labels);
        mci.y_axis = mc_find_axis(&mci, 'Y');
        mci.axis[2].steps = 360; // 10 counts a degree
        mci.axis[2].microsteps = 1;
        const int32_t counts = static_cast<int32_t>(std::lround(c.degrees * 10));
        EXPECT_NEAR(mc_counts_to_units(&mci, 2, counts), c.expected, 1e-3);
    }
    mc_info_t mci = make_info("X");
    mci.axis[0].zero = 0.25f;
    mci.axis[0].user_zero = 0.5f;
    // 32000 counts is 2 inches. The offsets zero 0.25 and user_zero 0.5 are taken off that,
    // leaving 2 − 0.75 = 1.25.
    EXPECT_FLOAT_EQ(mc_counts_to_units(&mci, 0, 32000), 1.25f);
    // The table maps the raw 2 to 4 before the offsets are taken off, giving 4 − 0.75 = 3.25. That
    // order is why the comment reads 2 -> 4.
    mci.axis[0].pos_comp_table = new_table({{0, 0}, {4, 8}});
    EXPECT_FLOAT_EQ(mc_counts_to_units(&mci, 0, 32000), 3.25f);     // 2 -> 4
    EXPECT_EQ(mc_counts_to_units(&mci, 0, 16000 * 5), MC_NO_VALUE); // outside the table
    // With zero steps there is no count size, so the answer is MC_NO_VALUE rather than a division
    // by zero.
    mci.axis[0].steps = 0;
    EXPECT_EQ(mc_counts_to_units(&mci, 0, 1), MC_NO_VALUE);
    mc_release_info(&mci);
}

// A cached count, 16000 here, is converted without asking the controller. An axis whose cache is
// empty is read once through get_ipos and the result is cached.
TEST(MotionPositions, CachedCountsNeedNoTraffic)
{
    FakeBackend fake;
    mc_info_t mci = make_info("XYZ");
    mci.axis[1].ipos = 16000;
    float p = 0;
    ASSERT_EQ(mc_get_pos(&mci, 1, &p), 0);
    EXPECT_FLOAT_EQ(p, 1.0f);
    EXPECT_TRUE(fake.calls.empty());

    fake.ipos[0] = 8000;
    ASSERT_EQ(mc_get_pos(&mci, 0, &p), 0);
    EXPECT_FLOAT_EQ(p, 0.5f);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"get_ipos 0"});
    EXPECT_EQ(mci.axis[0].ipos, 8000);

    // under joystick control the value is used but never cached
    mci.axis[2].joy_on = 1;
    fake.ipos[2] = 4000;
    ASSERT_EQ(mc_get_pos(&mci, 2, &p), 0);
    EXPECT_FLOAT_EQ(p, 0.25f);
    EXPECT_EQ(mci.axis[2].ipos, MC_IPOS_EMPTY);
}

// Axis 8 reads every axis with a single get_ipos 8. The read replaces axis 0's cached 16000. An
// empty reading and an inactive slot both give MC_NO_VALUE.
TEST(MotionPositions, AllAxesAndFailures)
{
    FakeBackend fake;
    mc_info_t mci = make_info("XY-");
    mci.axis[0].ipos = 16000;
    for (auto &c : fake.ipos)
        c = MC_IPOS_EMPTY;
    fake.ipos[0] = 32000;
    float pos[8];
    ASSERT_EQ(mc_get_pos(&mci, 8, pos), 0);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"get_ipos 8"});
    EXPECT_FLOAT_EQ(pos[0], 2.0f); // the read replaces the cache
    EXPECT_EQ(pos[1], MC_NO_VALUE);
    EXPECT_EQ(pos[2], MC_NO_VALUE);

    CapturedMessages messages;
    float p = 0;
    // A single-axis read that comes back empty fails with ERR_MC_GET_POS and still sets the output
    // to MC_NO_VALUE. Each failure below also prints one "failed" line with the error's name.
    EXPECT_EQ(mc_get_pos(&mci, 1, &p), ERR_MC_GET_POS);
    EXPECT_EQ(p, MC_NO_VALUE);
    EXPECT_EQ(mc_get_pos(&mci, 2, &p), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(mc_get_pos(&mci, 9, &p), ERR_MC_INVALID_AXIS);
    // An axis without a home position is refused before any read.
    mci.axis[0].home = 0;
    EXPECT_EQ(mc_get_pos(&mci, 0, &p), ERR_MC_NO_HOME);
    EXPECT_EQ(messages.text(), "mc_get_pos() failed: ERR_MC_GET_POS\n"
                               "mc_get_pos() failed: ERR_MC_AXIS_INACTIVE\n"
                               "mc_get_pos() failed: ERR_MC_INVALID_AXIS\n"
                               "mc_get_pos() failed: ERR_MC_NO_HOME\n");
}

// The Y, Z and pitch readers each print their own line naming the axis before the generic failure
// line; the roll reader prints only the generic line. The pitch reader uses the slot stored in
// p_axis, set to 3 above.
TEST(MotionPositions, NamedReadersReportTheirAxis)
{
    FakeBackend fake;
    mc_info_t mci = make_info("XY-P");
    mci.p_axis = 3;
    mci.axis[1].active = 0;
    mci.axis[3].home = 0;
    mci.axis[0].ipos = 16000;
    struct Case {
        int (*read)(mc_info_t *, float *);
        int rc;
        const char *text;
    };
    const Case cases[] = {
        {mc_get_x_pos, 0, ""},
        {mc_get_y_pos, ERR_MC_AXIS_INACTIVE,
         "mc_get_y_pos: Y axis is inactive\nmc_get_y_pos() failed: ERR_MC_AXIS_INACTIVE\n"},
        {mc_get_z_pos, ERR_MC_INVALID_AXIS,
         "mc_get_z_pos: Z axis does not exist\nmc_get_z_pos() failed: ERR_MC_INVALID_AXIS\n"},
        {mc_get_pitch_pos, ERR_MC_NO_HOME,
         "mc_get_pitch_pos: Pitch axis does not have a home position\nmc_get_pitch_pos() failed: "
         "ERR_MC_NO_HOME\n"},
        {mc_get_roll_pos, ERR_MC_INVALID_AXIS, "mc_get_roll_pos() failed: ERR_MC_INVALID_AXIS\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CapturedMessages messages;
        float p = 0;
        EXPECT_EQ(c.read(&mci, &p), c.rc);
        EXPECT_EQ(messages.text(), c.text);
        if (c.rc == 0) {
            EXPECT_FLOAT_EQ(p, 1.0f);
        } else {
            EXPECT_EQ(p, MC_NO_VALUE);
        }
    }
}

TEST(MotionVelocity, CodeAndActualVelocity)
{
    FakeBackend fake;
    mc_info_t mci = make_info("X");
    float actual = -1;
    // A request of 0.1 becomes the velocity code 105 sent to the controller, and actual reports
    // the velocity that code gives, 0.10014.
    ASSERT_EQ(mc_set_lin_velocity(&mci, 0, 0.1f, &actual), 0);
    EXPECT_EQ(fake.last_velocity, 105);
    EXPECT_NEAR(actual, 0.10014, 1e-5);

    CapturedMessages messages;
    fake.last_velocity = 0;
    // Speeds of 63, −1 and NaN are refused before anything is sent, and actual is zeroed.
    for (float v : {63.0f, -1.0f, NAN}) {
        actual = -1;
        EXPECT_EQ(mc_set_lin_velocity(&mci, 0, v, &actual), ERR_PARAM_OUT_OF_RANGE) << v;
        EXPECT_EQ(actual, 0.0f);
    }
    EXPECT_EQ(fake.last_velocity, 0); // nothing reached the controller
    // An invalid axis is refused even with a null actual pointer.
    EXPECT_EQ(mc_set_lin_velocity(&mci, 8, 0.1f, nullptr), ERR_MC_INVALID_AXIS);
    // An error from the controller is passed back unchanged, with actual zeroed and a "failed"
    // line printed.
    fake.set_velocity_result = ERR_MC_NAK;
    EXPECT_EQ(mc_set_lin_velocity(&mci, 0, 0.1f, &actual), ERR_MC_NAK);
    EXPECT_EQ(actual, 0.0f);
    EXPECT_NE(messages.text().find("mc_set_lin_velocity() failed - ERR_MC_NAK\n"), std::string::npos);
}

// Each push saves the current mask and switches to the new one; a pop switches back. Turning every
// axis on is a single enable_joystick 8. A push to the mask already in force sends nothing.
TEST(MotionStacks, JoystickPushSwitchesAndPopRestores)
{
    FakeBackend fake;
    mc_info_t mci = make_info("XYZ");
    mci.joy_mask = 5;
    ASSERT_EQ(mc_push_joystick(&mci, 63), 0);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"enable_joystick 8"});
    ASSERT_EQ(mc_push_joystick(&mci, 0), 0);
    ASSERT_EQ(mc_push_joystick(&mci, 0), 0); // already so: nothing sent
    EXPECT_EQ(fake.calls.size(), 2u);
    ASSERT_EQ(mc_pop_joystick(&mci), 0);
    ASSERT_EQ(mc_pop_joystick(&mci), 0); // back to 63
    fake.calls.clear();
    // Back to mask 5, the pop queues each axis to turn off with the value 1, then sends
    // queue_joystick 0 2.
    ASSERT_EQ(mc_pop_joystick(&mci), 0); // back to 5: bits 1, 3, 4, 5 off
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"queue_joystick 1 1", "queue_joystick 3 1", "queue_joystick 4 1",
                                        "queue_joystick 5 1", "queue_joystick 0 2"}));
    EXPECT_EQ(mci.joy_mask, 5);
    CapturedMessages messages;
    // Popping an empty stack prints the invalid index and still returns 0.
    EXPECT_EQ(mc_pop_joystick(&mci), 0);
    EXPECT_EQ(messages.text(), "mc_pop_joystick: invalid stack index -1\n");
    mc_release_info(&mci);
}

// The stack first holds 10 entries, and that first allocation prints nothing. The eleventh push
// grows it to 20, prints the new size and leaves the top index at 10.
TEST(MotionStacks, GrowthByTenAndSilentFirstAllocation)
{
    FakeBackend fake;
    mc_info_t mci = make_info("X");
    CapturedMessages messages;
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(mc_push_joystick(&mci, 0), 0);
    EXPECT_EQ(mci.joy_stack_size, 20);
    EXPECT_EQ(mci.joy_stack_index, 10);
    EXPECT_EQ(messages.text(), "mc_push_joystick: stack size has increased to 20\n");
    mc_release_info(&mci);
}

TEST(MotionStacks, FailedQueuePushesNothingAndFailedPopStillPops)
{
    FakeBackend fake;
    mc_info_t mci = make_info("XYZ");
    mci.joy_mask = 0;
    fake.queue_fail_axis = 1;
    CapturedMessages messages;
    // The queue fails at axis 1, so nothing is pushed and the index stays at −1; a closing
    // queue_joystick 0 3 is still sent.
    EXPECT_EQ(mc_push_joystick(&mci, 3), ERR_MC_JOYSTICK_ENABLE);
    EXPECT_EQ(mci.joy_stack_index, -1);
    EXPECT_EQ(fake.calls.back(), "queue_joystick 0 3");
    EXPECT_EQ(messages.text(), "mc_push_joystick: error queuing joysticks, axis 1\n"
                               "mc_push_joystick() failed - ERR_MC_JOYSTICK_ENABLE\n");

    fake.queue_fail_axis = -1;
    mci.joy_mask = 0;
    ASSERT_EQ(mc_push_joystick(&mci, 63), 0);
    fake.disable_result = ERR_MC_RECV_TIMEOUT;
    mci.joy_mask = 63;
    // When the disable call fails, the push is already recorded: the error is returned and the
    // index is 0.
    ASSERT_EQ(mc_push_joystick(&mci, 0), ERR_MC_RECV_TIMEOUT);
    EXPECT_EQ(mci.joy_stack_index, 0);
    fake.enable_result = ERR_MC_RECV_TIMEOUT;
    mci.joy_mask = 7;
    messages.clear();
    // A pop whose switch fails still removes the entry, taking the index back to −1, and prints
    // the failure.
    EXPECT_EQ(mc_pop_joystick(&mci), ERR_MC_RECV_TIMEOUT);
    EXPECT_EQ(mci.joy_stack_index, -1);
    EXPECT_EQ(messages.text(), "mc_pop_joystick() failed - ERR_MC_RECV_TIMEOUT\n");
    mc_release_info(&mci);
}

// Unlike the joystick stack, each push and pop sends enable_pos_report even when reporting is
// already on.
TEST(MotionStacks, PositionReportStackAlwaysSwitchesOnPop)
{
    FakeBackend fake;
    mc_info_t mci = make_info("X");
    mci.pos_report_on = 1;
    ASSERT_EQ(mc_push_pos_report(&mci, 1), 0);
    ASSERT_EQ(mc_pop_pos_report(&mci), 0);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable_pos_report", "enable_pos_report"}));
    // A failed switch on push leaves nothing pushed.
    fake.report_result = ERR_MC_NAK;
    EXPECT_EQ(mc_push_pos_report(&mci, 0), ERR_MC_NAK);
    EXPECT_EQ(mci.pos_report_stack_index, -1);
    // A negative index other than −1 is reported, treated as an empty stack, and the push goes on
    // to index 0.
    mci.pos_report_stack_index = -5;
    fake.report_result = 0;
    CapturedMessages messages;
    EXPECT_EQ(mc_push_pos_report(&mci, 0), 0); // repaired, and the push goes on
    EXPECT_EQ(mci.pos_report_stack_index, 0);
    EXPECT_EQ(messages.text(), "mc_push_pos_report: invalid stack index -5\n");
    mc_release_info(&mci);
}

// mc_restore_joystick takes one flag per slot, eight in all. All set becomes a single
// enable_joystick 8.
TEST(MotionStacks, RestoreJoystickAndAllOff)
{
    FakeBackend fake;
    mc_info_t mci = make_info("XYZ");
    const char all[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(mc_restore_joystick(&mci, all), 0);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"enable_joystick 8"});
    fake.calls.clear();
    // Only axis 1 is queued. Slots 6 and 7 are set but fall on slots that "XYZ" leaves inactive.
    const char some[8] = {0, 1, 0, 0, 0, 0, 1, 1};
    ASSERT_EQ(mc_restore_joystick(&mci, some), 0);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"queue_joystick 1 0", "queue_joystick 0 2"}));
    // mc_joystick_all_off returns 1 when no axis has joy_on, and 0 once axis 2 has it.
    // mc_get_joystick_states then copies each axis's joy_on.
    EXPECT_EQ(mc_joystick_all_off(&mci), 1);
    mci.axis[2].joy_on = 1;
    EXPECT_EQ(mc_joystick_all_off(&mci), 0);
    char states[8];
    mc_get_joystick_states(&mci, states);
    EXPECT_EQ(states[2], 1);
    EXPECT_EQ(states[0], 0);
}

// Statuses 1 to 7 have names, and status 5 appends the text for its error code or "no error ?".
// 255 has its own text; 0, 8 and other values are a bad status.
TEST(MotionListings, StatusNames)
{
    const struct {
        uint16_t s, e;
        const char *text;
    } cases[] = {{1, 0, "Axis is moving"},
                 {2, 0, "Axis is not moving"},
                 {3, 0, "Axis not moving error"},
                 {4, 0, "Axis unavailable"},
                 {5, 12, "Invalid axis move: axis busy"},
                 {5, 17, "Invalid axis move: no home"},
                 {5, 22, "Invalid axis move: joystick enabled"},
                 {5, 23, "Invalid axis move: move too large"},
                 {5, 0, "Invalid axis move: no error ?"},
                 {6, 0, "Axis under joystick control"},
                 {7, 0, "Kill switch"},
                 {255, 0, "unknown status value"},
                 {0, 0, "bad status value"},
                 {8, 0, "bad status value"}};
    for (const auto &c : cases)
        EXPECT_STREQ(mc_status_name(c.s, c.e), c.text) << c.s << " " << c.e;
}

TEST(MotionListings, ShowStatusWritesOneLinePerActiveAxis)
{
    FakeBackend fake;
    // Y is inactive and gets no line. Z's unknown status 9 is printed as Unknown with its error
    // code appended, while X's line has no err field.
    mc_info_t mci = make_info("X-Z");
    fake.status[0] = 2;
    fake.status[2] = 9;
    fake.error[2] = 18;
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(mc_show_status(&mci, f), 0);
    std::rewind(f);
    char buf[256] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "Axis X   2 Not Moving      \n"
                                   "Axis Z   9 Unknown         err=18\n");
}

// make_info's defaults show here: 200 steps, 8 microsteps and a pitch of 10. Mode 1 prints as abs,
// flags print as yes or no, and each inactive slot prints " not active".
TEST(MotionListings, ShowConfigLinesOfAnAxis)
{
    mc_info_t mci = make_info("X");
    mci.axis[0].mode = 1;
    mci.axis[0].limit_sw = 1;
    mci.axis[0].pos_rep = 1.5f;
    CapturedMessages messages;
    mc_show_config(&mci);
    EXPECT_EQ(messages.text(), "axis 0\n"
                               "     label: X\n"
                               "     steps: 200\n"
                               "microsteps: 8\n"
                               "     pitch: 10.000000\n"
                               "  limit sw: yes\n"
                               " home type: 0\n"
                               "       min: 0.000000\n"
                               "       max: 0.000000\n"
                               "      zero: 0.000000\n"
                               " user zero: 0.000000\n"
                               "      mode: abs\n"
                               "      home: yes\n"
                               "     moved: no\n"
                               "   pos rep: 1.500000\n"
                               "    joy on: no\n"
                               "axis 1\n not active\naxis 2\n not active\naxis 3\n not active\n"
                               "axis 4\n not active\naxis 5\n not active\naxis 6\n not active\n"
                               "axis 7\n not active\n");
}

// Home states are asked axis by axis and the loop stops at the first axis not found, so axis 2 is
// never asked.
TEST(MotionListings, AllAxesHomedStopsAtFirstNotFound)
{
    FakeBackend fake;
    mc_info_t mci = make_info("XYZ");
    EXPECT_EQ(mc_all_axes_homed(&mci), 1);
    fake.home_found[1] = 0;
    fake.calls.clear();
    EXPECT_EQ(mc_all_axes_homed(&mci), 0);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"home_state 0", "home_state 1"}));
    fake.home_found[1] = 1;
    fake.home_state_fail_axis = 0;
    // When no state is obtained, the answer is 0. When the query fails only at axis 2, the answer
    // comes from axis 1's state, which was found. A null description answers 1.
    EXPECT_EQ(mc_all_axes_homed(&mci), 0); // no state obtained
    fake.home_state_fail_axis = 2;
    EXPECT_EQ(mc_all_axes_homed(&mci), 1); // the last state obtained was found
    EXPECT_EQ(mc_all_axes_homed(nullptr), 1);
}

} // namespace
