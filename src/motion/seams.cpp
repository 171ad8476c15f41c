// The seams between the backends and the subsystems beside them: closed-loop CAN
// axes (the CAN amplifier operations unless replaced) and the zero references of the
// motion commands (replaceable by tests).
#include "motion/motion_internal.h"
#include "platform/c_entry.h"

namespace {

qx::motion::ZeroOps zero_ops{qx::motion::user_zero_command, qx::motion::focus_zero_command};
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
try {
    return zero_ops.set_user_zero(mci, axis, value);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_set_focus_zero(mc_info_t *mci)
try {
    return zero_ops.set_focus_zero(mci);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
