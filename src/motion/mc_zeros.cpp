// The user zero references: one axis's, the focus (Z) zero and the tilt (roll and
// pitch) zeros.  A zero is made only from a position actually read: a failed read
// keeps the old zero and returns the error.
#include "motion/commands_internal.h"
#include "platform/c_entry.h"

using namespace qx::motion::commands;

namespace {

int fail(const char *format, int rc)
{
    if (rc != 0)
        u_msg_sink(format, u_error_name(rc));
    return rc;
}

// This checks only the index range, not whether the axis is active or homed.
bool exists(uint16_t axis)
{
    return axis < MC_MAX_AXES;
}

// Makes the axis's current position its user zero (so it reads 0 from now on).
int zero_here(mc_info_t *mci, uint16_t axis)
{
    // The old zero and its flag are saved so a failed read can put both back unchanged.
    mc_axis_t &ax = mci->axis[axis];
    const float old_zero = ax.user_zero;
    const uint8_t old_set = ax.user_zero_set;
    // user_zero is cleared for the read so the position comes back without the old zero applied;
    // user_zero_set keeps its old value until the end.
    ax.user_zero = 0;
    float p = 0;
    int rc = mc_get_pos(mci, axis, &p);
    // A read that succeeds but yields MC_NO_VALUE is turned into ERR_MC_NO_HOME, so no zero is
    // ever made from that marker.
    if (rc == 0 && p == MC_NO_VALUE)
        rc = ERR_MC_NO_HOME;
    if (rc != 0) {
        ax.user_zero = old_zero;
        ax.user_zero_set = old_set;
        return rc;
    }
    // For example, a raw reading of 12.5 becomes the zero, so that spot reads 0 afterwards.
    ax.user_zero = p;
    ax.user_zero_set = 1;
    return 0;
}

} // namespace

namespace qx::motion {

int user_zero_command(mc_info_t *mci, uint16_t axis, float value)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // The axis is checked against the fixed upper index 7. The value is stored as given, with no
    // position read, but only on an active axis that has a home and has found it.
    if (axis > 7)
        return ERR_MC_INVALID_AXIS;
    mc_axis_t &ax = mci->axis[axis];
    if (!ax.active)
        return ERR_MC_AXIS_INACTIVE;
    if (ax.home_type == 0)
        return ERR_MC_NO_HOME;
    if (!ax.home)
        return ERR_MC_AXIS_NOT_HOMED;
    ax.user_zero = value;
    ax.user_zero_set = 1;
    return 0;
}

int focus_zero_command(mc_info_t *mci)
{
    // The controller state check comes first, before the Z role's existence, activity and home are
    // tested in that order.
    int rc = mc_check_state(mci);
    if (rc != 0)
        return rc;
    const uint16_t z = mci->z_axis;
    if (!exists(z))
        return ERR_MC_INVALID_AXIS;
    if (!mci->axis[z].active)
        return ERR_MC_AXIS_INACTIVE;
    if (mci->axis[z].home_type == 0) {
        u_msg_sink("mc_set_focus_zero: Z axis does not have a home\n");
        return ERR_MC_NO_HOME;
    }
    if (!mci->axis[z].home) {
        u_msg_sink("mc_set_focus_zero: Z has not found home\n");
        return ERR_MC_AXIS_NOT_HOMED;
    }
    // The joystick is pushed with 0 before the read and popped whether zero_here succeeds or not.
    // A failed push returns before any read, with nothing to pop.
    if ((rc = mc_push_joystick(mci, 0)) != 0)
        return rc;
    rc = zero_here(mci, z);
    mc_pop_joystick(mci);
    return rc;
}

} // namespace qx::motion

extern "C" {

int mc_clear_user_zero(mc_info_t *mci, uint16_t axis)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (axis > 7)
        return ERR_MC_INVALID_AXIS;
    if (!mci->axis[axis].active)
        return ERR_MC_AXIS_INACTIVE;
    // The zero is cleared without a home check, so even an unhomed active axis can lose its zero.
    mci->axis[axis].user_zero = 0;
    mci->axis[axis].user_zero_set = 0;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_set_focus_zero_to(mc_info_t *mci, float value)
try {
    // This goes through mc_set_user_zero, which reaches user_zero_command or an installed ZeroOps
    // replacement.
    return mci ? mc_set_user_zero(mci, mci->z_axis, value) : ERR_MC_NOT_AVAIL;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_unset_focus_zero(mc_info_t *mci)
try {
    return mci ? mc_clear_user_zero(mci, mci->z_axis) : ERR_MC_NOT_AVAIL;
} catch (...) {
    return qx::c_entry_failed();
}

float mc_get_user_zero(mc_info_t *mci, uint16_t axis)
try {
    // An absent or inactive axis reads as 0.0, the same as a zero set at 0; mc_is_user_zero_set
    // tells the two apart.
    return mci && axis < MC_MAX_AXES && mci->axis[axis].active ? mci->axis[axis].user_zero : 0.0f;
} catch (...) {
    return qx::c_entry_failed(0.0f);
}
float mc_get_focus_zero(mc_info_t *mci)
try {
    return mci ? mc_get_user_zero(mci, mci->z_axis) : 0.0f;
} catch (...) {
    return qx::c_entry_failed(0.0f);
}
float mc_get_pitch_zero(mc_info_t *mci)
try {
    return mci ? mc_get_user_zero(mci, mci->p_axis) : 0.0f;
} catch (...) {
    return qx::c_entry_failed(0.0f);
}
float mc_get_roll_zero(mc_info_t *mci)
try {
    return mci ? mc_get_user_zero(mci, mci->r_axis) : 0.0f;
} catch (...) {
    return qx::c_entry_failed(0.0f);
}

int mc_is_user_zero_set(mc_info_t *mci, uint16_t axis)
try {
    return mci && axis < MC_MAX_AXES && mci->axis[axis].active ? mci->axis[axis].user_zero_set : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}
int mc_is_focus_zero_set(mc_info_t *mci)
try {
    return mci ? mc_is_user_zero_set(mci, mci->z_axis) : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}
int mc_is_pitch_zero_set(mc_info_t *mci)
try {
    return mci ? mc_is_user_zero_set(mci, mci->p_axis) : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}
int mc_is_roll_zero_set(mc_info_t *mci)
try {
    return mci ? mc_is_user_zero_set(mci, mci->r_axis) : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

int mc_set_tilt_zero(mc_info_t *mci)
try {
    int rc = mc_check_state(mci);
    if (rc != 0)
        return fail("mc_set_tilt_zero failed: %s\n", rc);
    const struct {
        uint16_t axis;
        const char *word;
    } roles[2] = {{mci->r_axis, "Roll"}, {mci->p_axis, "Pitch"}};
    // Either tilt axis may be missing, but at least one must exist.
    if (!exists(roles[0].axis) && !exists(roles[1].axis))
        return fail("mc_set_tilt_zero failed: %s\n", ERR_MC_INVALID_AXIS);
    // Once rc is nonzero the remaining role is skipped, so the first failing role's error is the
    // one reported. Roll is checked before pitch.
    for (const auto &r : roles) {
        if (!exists(r.axis) || rc != 0)
            continue;
        const mc_axis_t &ax = mci->axis[r.axis];
        // Here the home type is tested before activity, so an inactive axis with no home reports
        // ERR_MC_SET_ZERO.
        if (ax.home_type == 0) {
            u_msg_sink("mc_set_tilt_zero: %s axis does not have a home\n", r.word);
            rc = ERR_MC_SET_ZERO;
        } else if (!ax.active) {
            u_msg_sink("mc_set_tilt_zero: %s axis is inactive\n", r.word);
            rc = ERR_MC_AXIS_INACTIVE;
        } else if (!ax.home) {
            rc = ERR_MC_AXIS_NOT_HOMED;
        }
    }
    if (rc == 0 && (rc = mc_push_joystick(mci, 0)) == 0) {
        // Roll is zeroed before pitch. If pitch's read then fails, roll keeps its new zero while
        // pitch keeps its old one.
        for (const auto &r : roles)
            if (rc == 0 && exists(r.axis))
                rc = zero_here(mci, r.axis);
        mc_pop_joystick(mci);
    }
    return fail("mc_set_tilt_zero failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_set_tilt_zero_to(mc_info_t *mci, float pitch_zero, float roll_zero)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    const uint16_t p = mci->p_axis, r = mci->r_axis;
    // Unlike mc_set_tilt_zero, both tilt axes must exist, be active and be homed before either
    // zero is written.
    if (!exists(p) || !exists(r)) {
        u_msg_sink("mc_set_tilt_zero_to: The Roll and/or Pitch axis does not exist\n");
        return ERR_MC_INVALID_AXIS;
    }
    const mc_axis_t &ap = mci->axis[p], &ar = mci->axis[r];
    if (!ap.active || !ar.active) {
        u_msg_sink("mc_set_tilt_zero_to: The Roll and/or Pitch axis does is not active\n");
        return ERR_MC_AXIS_INACTIVE;
    }
    if (ap.home_type == 0 || ar.home_type == 0) {
        u_msg_sink("mc_set_tilt_zero_to: The Roll and/or Pitch axis does not have a home\n");
        return ERR_MC_NO_HOME;
    }
    if (!ap.home || !ar.home) {
        u_msg_sink("mc_set_tilt_zero_to: The Roll and/or Pitch axis has not been homed\n");
        return ERR_MC_AXIS_NOT_HOMED;
    }
    // Pitch is written first, and a failure there leaves roll's zero unchanged.
    if (int rc = mc_set_user_zero(mci, p, pitch_zero); rc != 0)
        return rc;
    return mc_set_user_zero(mci, r, roll_zero);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_unset_tilt_zero(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    const uint16_t p = mci->p_axis, r = mci->r_axis;
    if (!exists(p) || !exists(r)) {
        u_msg_sink("mc_unset_tilt_zero: The Roll and/or Pitch axis does not exist\n");
        return ERR_MC_INVALID_AXIS;
    }
    // Both axes are checked here, so the clears below meet no further refusal except from
    // mc_clear_user_zero's fixed index limit. Only the roll clear's result is returned.
    if (!mci->axis[p].active || !mci->axis[r].active) {
        u_msg_sink("mc_unset_tilt_zero: The Roll and/or Pitch axis does is not active\n");
        return ERR_MC_AXIS_INACTIVE;
    }
    mc_clear_user_zero(mci, p);
    return mc_clear_user_zero(mci, r);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
