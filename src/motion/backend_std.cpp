// The standard answers that the backends' tables share.
#include "motion/backend_std.h"

namespace qx::motion::standard {

int nothing(mc_info_t *)
{
    return 0;
}
int nothing_flag(mc_info_t *, std::uint8_t)
{
    return 0;
}
int nothing_axis(mc_info_t *, std::uint16_t)
{
    return 0;
}
int nothing_code(mc_info_t *, std::uint16_t, std::uint16_t)
{
    return 0;
}
int nothing_text(mc_info_t *, const char *)
{
    return 0;
}
int nothing_int(mc_info_t *, int)
{
    return 0;
}
int flag_off(mc_info_t *, std::uint8_t *out)
{
    if (out)
        *out = 0;
    return 0;
}
int axis_flag_off(mc_info_t *, std::uint16_t, std::uint8_t *out)
{
    if (out)
        *out = 0;
    return 0;
}

int axis_out_check(int rc, const mc_info_t *mci, std::uint16_t axis, std::uint16_t limit, const void *out)
{
    // A nonzero rc from the caller is returned unchanged; mci->axis is indexed only after axis
    // passed limit, so mci must be valid whenever rc is 0.
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis >= limit)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && !mci->axis[axis].active)
        rc = ERR_MC_AXIS_INACTIVE;
    return rc;
}

mc_ops_t backend_ops()
{
    // o is value-initialised before the shared answers are filled in.
    mc_ops_t o{};
    o.set_ss_vel = nothing_code;
    o.enable_fkey = o.disable_fkey = nothing;
    o.fkey_label = nothing_text;
    // not_avail<> takes its parameter types from the reserved13 slot's pointer type, so it fits
    // whatever signature that slot has.
    o.reserved13 = not_avail<>;
    o.vect_motion = o.delay_motion = nothing_flag;
    o.get_vect_motion = o.get_delay_motion = o.is_auto_focus_enabled = o.is_auto_focus_zero_set = flag_off;
    o.cancel_delayed_motion = o.enable_auto_clamp = o.disable_auto_clamp = o.enable_auto_focus =
        o.disable_auto_focus = o.auto_focus_zero_set = o.auto_focus_zero_clear = nothing;
    o.clamp_stage = o.unclamp_stage = nothing_axis;
    o.is_stage_clamped = axis_flag_off;
    o.set_align_view_indicator = nothing_int;
    return o;
}

} // namespace qx::motion::standard
