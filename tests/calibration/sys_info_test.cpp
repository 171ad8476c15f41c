/*
 * Checks the lookups from code to name, the defaults set by sb_resetCal and the members it leaves
 * alone, the starting state of the global sysInfo array, the lookup from handle to record, and
 * which board types have an instrument link. Tests that change sysInfo entries set them back to
 * closed handles and cleared flags, so later tests still see the starting state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/handle_value.h"
#include "qx/qx.h"

namespace {

TEST(NameTables, CodesOutsideATableShowEntryZero)
{
    // Each row pairs a lookup with a code. Most tables are probed at their last valid code and at
    // the code just past it, and a few at -1 or INT32_MIN, so that out-of-range values on both
    // sides give the fallback name.
    struct Case {
        const char *(*lookup)(int);
        int code;
        const char *name;
    } cases[] = {
        {sb_frame_grabber_name, 0, "None"},    {sb_frame_grabber_name, 12, "PC2Vision"},
        {sb_frame_grabber_name, 13, "None"},   {sb_frame_grabber_name, -1, "None"},
        {sb_instr_board_name, 9, "NOTNEEDED"}, {sb_instr_board_name, 10, "None"},
        {sb_instr_board_name, 5, "Tundra"},    {sb_sys_type_name, 35, "LYRA7P"},
        {sb_sys_type_name, 36, "Unknown"},     {sb_sys_type_name, 30, "KST_CAN"},
        {sb_camera_type_name, 32, "A504K"},    {sb_camera_type_name, 33, "Unknown"},
        {sb_camera_type_name, 12, "CUSTOM"},   {sb_camera_align_name, 2, "TopLeft"},
        {sb_camera_align_name, 3, "Default"},  {sb_light_type_name, 5, "LED"},
        {sb_light_type_name, 6, "Unknown"},    {sb_llc_instr_name, 3, "TUNDRA"},
        {sb_llc_instr_name, 4, "None"},        {sb_pos_instr_name, 12, "StepNet"},
        {sb_pos_instr_name, 13, "None"},       {sb_pos_instr_name, INT32_MIN, "None"},
        {sb_temp_sensor_name, 1, "Euro2216e"}, {sb_temp_sensor_name, 2, "None"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(c.lookup(c.code), c.name);
    }
}

TEST(SysInfo, ResetGivesDefaultsAndKeepsKeptAndRunTimeMembers)
{
    sys_info_t &r = sysInfo[3];
    // The first reset brings the record to its defaults before any values are set; the second
    // reset, after the setup, is the call under test.
    sb_resetCal(&r);
    // values a file could have set
    r.sysType = SB_SYS_TVR;
    r.sysRFlag = 1;
    r.wavelengths[1].wavelength = 5e-7;
    r.cameraBadPixels[0][0] = 3;
    // Members marked kept or run time must survive a reset, while everything set above them must
    // go back to its default.
    r.llcAvgCurLimit[0] = 77; // kept
    r.cameraSplitVal[1] = 9;  // kept
    r.rampMux = 1;            // run time
    r.instrOn = 1;
    r.instrHandle = qx::handle_from_value(42);
    sb_resetCal(&r);

    EXPECT_EQ(r.sysType, 0);
    EXPECT_EQ(r.sysRFlag, 0);
    EXPECT_DOUBLE_EQ(r.wavelengths[0].wavelength, 6.328e-7);
    for (int i = 1; i < SB_MAX_WAVELENGTHS; ++i)
        EXPECT_EQ(r.wavelengths[i].wavelength, 0.0);
    EXPECT_LT(r.cameraBadPixels[0][0], 0);
    EXPECT_EQ(r.lightType, SB_LIGHT_HENE);
    EXPECT_EQ(r.llcTarget, 150);
    EXPECT_EQ(r.pztPwr, -1);
    EXPECT_EQ(r.turret[1], 5);
    EXPECT_EQ(r.sleepTimeout, 14400);
    EXPECT_EQ(r.wmMaxBuckets[1], 2147483647);
    EXPECT_TRUE(std::isinf(r.wmTuneRange[0]));
    EXPECT_STREQ(r.rampCfgFile, "rampcfg.txt");
    EXPECT_EQ(r.sdcCal[14].f[5], SB_FLT_MAX);
    EXPECT_EQ(r.posWavelenSel, 24);
    EXPECT_DOUBLE_EQ(r.posAirIndex, 1.0002714);

    EXPECT_EQ(r.llcAvgCurLimit[0], 77);
    EXPECT_EQ(r.cameraSplitVal[1], 9);
    EXPECT_EQ(r.rampMux, 1);
    EXPECT_EQ(r.instrOn, 1);
    EXPECT_EQ(r.instrHandle, qx::handle_from_value(42));
    // Reset leaves these run-time members alone, so they are cleared by hand. Otherwise sysInfo[3]
    // would look open in RecordsStartWithClosedLinksAndEmptyRampSlots.
    r.instrHandle = QX_INVALID_HANDLE;
    r.instrOn = 0;
    r.rampMux = 0;
}

TEST(SysInfo, RecordsStartWithClosedLinksAndEmptyRampSlots)
{
    // Covers every record in the global array, so it relies on each earlier test restoring the
    // handles and ramp slots it changed.
    for (const sys_info_t &r : sysInfo) {
        EXPECT_EQ(r.instrHandle, QX_INVALID_HANDLE);
        EXPECT_EQ(r.wmHandle, QX_INVALID_HANDLE);
        EXPECT_EQ(r.posPort, QX_INVALID_HANDLE);
        // 255 marks an empty ramp slot. Both the first index and index 255 are checked, so the
        // array has at least 256 entries.
        EXPECT_EQ(r.instrRampIds[0], 255);
        EXPECT_EQ(r.instrRampIds[255], 255);
    }
}

TEST(SysInfo, LinkLookupFindsTheFirstSlotHoldingTheHandle)
{
    const qx_handle_t seven = qx::handle_from_value(7);
    const qx_handle_t zero = qx::handle_from_value(0);
    EXPECT_EQ(sb_find_instr_link(seven), nullptr);
    EXPECT_EQ(sb_find_instr_link(QX_INVALID_HANDLE), nullptr);
    // Two records hold the same handle, and the lookup must return the one with the lower index.
    sysInfo[2].instrHandle = seven;
    sysInfo[3].instrHandle = seven;
    EXPECT_EQ(sb_find_instr_link(seven), &sysInfo[2]);
    // Handle value 0 is a valid handle, so the lookup must not treat it as "none"; only
    // QX_INVALID_HANDLE matches no record.
    sysInfo[1].instrHandle = zero; // 0 is a real handle
    EXPECT_EQ(sb_find_instr_link(zero), &sysInfo[1]);
    for (auto &r : sysInfo)
        r.instrHandle = QX_INVALID_HANDLE;
}

TEST(SysInfo, InstrumentBoardLinkBoards)
{
    // The record is zero-initialised, so only instrBdType changes from one iteration to the next.
    sys_info_t r{};
    // The loop also tries -1 and SB_BD_COUNT, and both must report no link, as every board outside
    // the four listed does.
    for (int bd = -1; bd <= SB_BD_COUNT; ++bd) {
        r.instrBdType = bd;
        bool serial = bd == SB_BD_XRTV || bd == SB_BD_TVR || bd == SB_BD_JIF || bd == SB_BD_FTP;
        EXPECT_EQ(sb_has_instr_link(&r) != 0, serial) << bd;
    }
}

} // namespace
