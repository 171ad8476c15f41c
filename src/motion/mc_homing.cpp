// Homing of axis groups and the smart Z homing done at start-up.
#include "motion/commands_internal.h"
#include "motion/homing_seams.h"
#include "platform/c_entry.h"
#include "qx/can_nodes.h"
#include "qx/position.h"

using namespace qx::motion::commands;

namespace {

// Logs rc through the format only when it is nonzero, then hands rc back, so callers can return
// through it on every path.
int fail(const char *format, int rc)
{
    if (rc != 0)
        u_msg_sink(format, u_error_name(rc));
    return rc;
}

bool z_range_system(int n)
{
    return (n >= 50000 && n <= 52999) || (n >= 501000 && n <= 529999) || (n >= 59000 && n <= 59999) ||
           (n >= 591000 && n <= 599999) || (n >= 73000 && n <= 73999) || (n >= 731000 && n <= 739999) ||
           (n >= 71000 && n <= 71999);
}

// System types whose controller runs the Z homing itself.
bool homes_z_on_controller(int type)
{
    // These types take the mc_ops.z_home branch in mc_smart_z_home instead of a find-home or
    // focus-zero step.
    return (type >= 4 && type <= 7) || (type >= 11 && type <= 13) || (type >= 19 && type <= 23) ||
           (type >= 27 && type <= 35);
}

constexpr int kUnitInches = 14;

} // namespace

namespace qx::motion {

// null puts the library's reader back (the one the library fills, not whatever was
// in force at the first call).
void set_position_read(PositionReadFn fn)
{
    // Reads library_homing_seams() at each call, so a reset restores the library's own reader even
    // when a scoped table is in force.
    homing_seams().position_read = fn ? fn : library_homing_seams().position_read;
}

} // namespace qx::motion

extern "C" {

// Returns 0 when there is no controller or no active Z axis. A stored type of 5 is reported as 1
// for the system numbers in z_range_system when feature 2 is supported.
int16_t mc_get_z_home_type(mc_info_t *mci, int system_number)
try {
    if (!mci || mci->z_axis >= MC_MAX_AXES || !mci->axis[mci->z_axis].active)
        return 0;
    const int16_t t = mci->axis[mci->z_axis].home_type;
    // Because of this remap, mc_smart_z_home's position-instrument step does not run on those
    // systems.
    if (t == 5 && z_range_system(system_number) && mc_feature_supported(2, mci, system_number))
        return 1;
    return t;
} catch (...) {
    return qx::c_entry_failed(static_cast<int16_t>(0));
}

// Homes X, Y, T, B and A together with flag 0. Z, P and R are left alone.
int mc_home_stage_axes(mc_info_t *mci)
try {
    if (int rc = mc_check_state(mci); rc != 0)
        return rc;
    uint16_t axes[] = {mci->x_axis, mci->y_axis, mci->t_axis, mci->b_axis, mci->a_axis};
    return mc_ops.home_multiple_axes(mci, axes, 5, 0);
} catch (...) {
    return qx::c_entry_failed();
}

// Homes roll and pitch only. Unlike mc_home_stage_axes, it checks only for a null controller and
// does not call mc_check_state.
int mc_home_tilt(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    uint16_t axes[] = {mci->r_axis, mci->p_axis};
    return mc_ops.home_multiple_axes(mci, axes, 2, 0);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_home_all_axes(mc_info_t *mci, int flag)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // Z comes first in the list passed to home_multiple_axes; the caller's flag is passed through
    // unchanged.
    uint16_t axes[] = {mci->z_axis, mci->x_axis, mci->y_axis, mci->t_axis,
                       mci->b_axis, mci->a_axis, mci->p_axis, mci->r_axis};
    return mc_ops.home_multiple_axes(mci, axes, 8, flag);
} catch (...) {
    return qx::c_entry_failed();
}

// Homes Z in one of four ways, chosen by system type and the Z axis's home flag, then checks the
// state again. For Z home type 5 with a position instrument and the encoded radius scale flag set,
// it sets the focus zero from the instrument reading.
int mc_smart_z_home(sys_info_t *si, mc_info_t *mci)
try {
    if (!si) {
        u_msg_sink("mc_smart_z_home: System info parameter is NULL\n");
        return ERR_INVALID_PARAM;
    }
    int rc = mc_check_state(mci);
    if (rc == 0) {
        if (homes_z_on_controller(si->sysType))
            rc = mc_ops.z_home(mci, si->sysSerial);
        else if (si->sysType == 17)                  // it homes whatever the focus-zero test says
            rc = mc_ops.find_home(mci, mci->z_axis); // NOLINT(bugprone-branch-clone)
        else if (mci->z_axis < MC_MAX_AXES && mci->axis[mci->z_axis].home)
            rc = mc_set_focus_zero(mci);
        else
            rc = mc_ops.find_home(mci, mci->z_axis);
    }
    if (rc == 0)
        rc = mc_check_state(mci);
    if (rc == 0 && mc_get_z_home_type(mci, si->sysSerial) == 5 && si->posInstrType != 0 &&
        si->encodedRadiusScale.flag) {
        double reading = 0;
        // a failed read makes no zero: the old one stays
        rc = qx::motion::homing_seams().position_read(si, kUnitInches, &reading);
        if (rc == 0)
            rc = mc_set_focus_zero_to(mci, static_cast<float>(-reading));
    }
    return fail("mc_smart_z_home failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_set_z_external_closed_loop_enabled(mc_info_t *mci, uint8_t enable)
try {
    if (mci) {
        if (mci->z_axis == MC_AXIS_NOT_FOUND || mci->z_axis >= MC_MAX_AXES) {
            u_msg_sink("mcinfo->z_axis == MC_AXIS_NOT_FOUND\n");
            return ERR_MC_INVALID_AXIS;
        }
        return mc_ops.set_external_closed_loop_enabled(mci, mci->z_axis, enable);
    }
    // With no controller, the setting goes straight out as a CAN SDO write: enable becomes the
    // value 2, disable becomes 0.
    const uint16_t value = enable ? 2 : 0;
    return can_sdo_write2(20, 0x21D6, 0, &value, sizeof value, 1, ERR_CAN_SDO_CLM_ERROR,
                          "mc_set_z_external_closed_loop_enabled");
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
