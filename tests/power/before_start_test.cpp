// Operations called on a record no calibration was read into (before sb_readCal or
// acq_mgrinit) answer the code they give for a board they do not know, and say that
// the calibration is missing rather than leave the host to suspect the board.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qx/calibration.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

TEST(BeforeStartUp, CallsSayNoCalibrationWasRead)
{
    sys_info_t &r = sysInfo[1];
    ASSERT_EQ(sb_releaseCal(&r), 0); // as the library starts it
    struct Case {
        const char *op;
        std::function<int()> call;
        int rc;
    };
    int level = 0;
    const Case cases[] = {
        {"inst_on", [&] { return inst_on(&r); }, ERR_WRONG_INSTR_BOARD},
        {"inst_check_identity", [&] { return inst_check_identity(&r, 1); }, ERR_WRONG_INSTR_BOARD},
        {"ac_llc_set_level", [&] { return ac_llc_set_level(&r, 100); }, ERR_WRONG_INSTR_BOARD},
        {"ac_llc_read_level", [&] { return ac_llc_read_level(&r, &level); }, ERR_WRONG_INSTR_BOARD},
        {"ac_llc_wait", [&] { return ac_llc_wait(&r); }, ERR_WRONG_INSTR_BOARD},
        {"rr_ramp_start_slot", [&] { return rr_ramp_start_slot(&r, 0); }, ERR_WRONG_INSTR_BOARD},
        {"rr_get_max_num_instr_ramps", [&] { return rr_get_max_num_instr_ramps(&r); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        CapturedMessages m;
        EXPECT_EQ(c.call(), c.rc);
        EXPECT_NE(
            m.text().find(std::string(c.op) + ": no calibration read (sb_readCal or acq_mgrinit first)\n"),
            std::string::npos)
            << m.text();
    }
    // With a calibration read, an unknown board is the calibration's fault: no such
    // line.
    r.instrBdType = SB_BD_KV;
    char name[] = "system.cal";
    r.calFileName = name;
    {
        CapturedMessages m;
        EXPECT_EQ(inst_on(&r), ERR_WRONG_INSTR_BOARD);
        EXPECT_EQ(m.text().find("no calibration read"), std::string::npos) << m.text();
    }
    r.calFileName = nullptr;
    r.instrBdType = SB_BD_NONE;
}

} // namespace
