// Whether a calibration was read into a record.  An operation called before start-up
// (sb_readCal or acq_mgrinit) says so, beside the code it answers for a record whose
// board it does not know.
#pragma once

#include "qx/calibration.h"
#include "qx/common.h"

namespace qx::cal {

// True for a record no calibration file was read into: no file name kept, no board.
inline bool no_calibration(const sys_info_t *r)
{
    return r && r->calFileName == nullptr && r->instrBdType == SB_BD_NONE;
}

// Prints "<op>: no calibration read (sb_readCal or acq_mgrinit first)" when r has
// none; passes code through.
inline int report_no_calibration(const sys_info_t *r, const char *op, int code)
{
    if (no_calibration(r))
        u_msg_sink("%s: no calibration read (sb_readCal or acq_mgrinit first)\n", op);
    return code;
}

} // namespace qx::cal
