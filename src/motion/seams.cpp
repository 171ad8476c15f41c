// The seams that later subsystems fill: closed-loop CAN axes and the zero references
// of the motion commands.  Until they are filled, a closed-loop axis cannot be
// driven and the zero references keep to the description's own fields.
#include "motion/motion_internal.h"

namespace {

int cl_unavailable(mc_info_t *, uint16_t)
{
    return ERR_MC_CAN_CLOSED_LOOP_AMP_INIT;
}
int cl_amp_unavailable(mc_info_t *, uint16_t, bool)
{
    return ERR_MC_CAN_AMPLIFIER_FAULT;
}
int cl_get_unavailable(mc_info_t *, uint16_t, uint8_t *)
{
    return ERR_MC_NOT_AVAIL;
}
int cl_set_unavailable(mc_info_t *, uint16_t, uint8_t)
{
    return ERR_MC_NOT_AVAIL;
}

qx::motion::ClosedLoopOps cl_ops{cl_unavailable,     cl_amp_unavailable, cl_get_unavailable,
                                 cl_set_unavailable, cl_get_unavailable, cl_set_unavailable,
                                 cl_get_unavailable};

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

} // namespace

namespace qx::motion {

const ClosedLoopOps &closed_loop()
{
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
