// The seams between the backends and the subsystems beside them: closed-loop CAN
// axes (the CAN amplifier operations unless replaced) and the zero references of the
// motion commands (the description's own fields until the commands install theirs).
#include "motion/motion_internal.h"

namespace {

// The user zero as the description holds it: the value is subtracted from positions
// read from then on.
int plain_user_zero(mc_info_t *mci, uint16_t axis, float value)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (axis >= MC_MAX_AXES)
        return ERR_MC_INVALID_AXIS;
    mci->axis[axis].user_zero = value;
    mci->axis[axis].user_zero_set = 1;
    return 0;
}
int no_focus_zero(mc_info_t *mci)
{
    return mci ? ERR_NOT_IMPLEMENTED : ERR_MC_NOT_AVAIL;
}

qx::motion::ZeroOps zero_ops{plain_user_zero, no_focus_zero};
qx::motion::ClosedLoopOps cl_ops{};

} // namespace

namespace qx::motion {

const ClosedLoopOps &closed_loop()
{
    static const bool installed = [] {
        if (!cl_ops.init)
            cl_ops = can_closed_loop_ops();
        return true;
    }();
    (void)installed;
    return cl_ops;
}
void set_closed_loop(const ClosedLoopOps &ops)
{
    cl_ops = ops;
}
void set_zero_ops(const ZeroOps &ops)
{
    zero_ops = ops;
}
ZeroOps current_zero_ops()
{
    return zero_ops;
}

} // namespace qx::motion

extern "C" {

int mc_set_user_zero(mc_info_t *mci, uint16_t axis, float value)
{
    return zero_ops.set_user_zero(mci, axis, value);
}
int mc_set_focus_zero(mc_info_t *mci)
{
    return zero_ops.set_focus_zero(mci);
}

} // extern "C"
