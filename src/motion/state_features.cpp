// Axis lookup, the controller-state check and the firmware features.
#include "motion/motion_internal.h"
#include "platform/c_entry.h"

namespace {

// Compares major first, then minor. Firmware 1.0 reaches 0.5 on major alone, while 0.4 does not
// reach 0.5.
bool fw_at_least(const mc_info_t *mci, unsigned major, unsigned minor)
{
    return mci->fw_major > major || (mci->fw_major == major && mci->fw_minor >= minor);
}

bool closed_loop_z_system(int n)
{
    static constexpr struct {
        int lo, hi;
    } ranges[] = {{65000, 65999}, {651000, 659999}, {680000, 689999}, {50000, 52999},   {501000, 529999},
                  {59000, 59999}, {591000, 599999}, {73000, 73999},   {731000, 739999}, {71000, 71999}};
    // Each range includes both of its ends.
    for (auto r : ranges)
        if (n >= r.lo && n <= r.hi)
            return true;
    return false;
}

} // namespace

namespace qx::motion {

bool is_rotary_label(char label)
{
    return label == 'R' || label == 'P' || label == 'T';
}

} // namespace qx::motion

extern "C" {

uint16_t mc_find_axis(mc_info_t *mci, char label)
try {
    if (!mci)
        return MC_AXIS_NOT_FOUND;
    // Returns the first active axis with the label. An inactive axis is skipped even when its
    // label matches.
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
        if (mci->axis[a].active && mci->axis[a].label == label)
            return a;
    return MC_AXIS_NOT_FOUND;
} catch (...) {
    return qx::c_entry_failed(MC_AXIS_NOT_FOUND);
}

// A null mci or a feature outside 0 to 6 gives 0. The library kind supports every feature, and
// kinds other than serial and PMAC support none. For serial and PMAC each feature has its own
// minimum firmware, and feature 2 depends on system_number alone.
int mc_feature_supported(int feature, mc_info_t *mci, int system_number)
try {
    if (!mci || feature < 0 || feature > 6)
        return 0;
    const int family = mc_ops.controller_family();
    if (family == MC_KIND_LIBRARY)
        return 1;
    if (family != MC_KIND_SERIAL && family != MC_KIND_PMAC)
        return 0;
    const bool serial = family == MC_KIND_SERIAL;
    switch (feature) {
    case 0:
    case 1:
        return serial ? fw_at_least(mci, 0, 4) : fw_at_least(mci, 0, 5);
    case 2:
        return closed_loop_z_system(system_number);
    case 3:
        return serial ? fw_at_least(mci, 2, 1) : fw_at_least(mci, 0, 5);
    case 4:
        return serial ? 0 : fw_at_least(mci, 0, 6);
    default: // 5 and 6
        return serial ? fw_at_least(mci, 2, 3) : fw_at_least(mci, 1, 8);
    }
} catch (...) {
    return qx::c_entry_failed(0);
}

int mc_check_state(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // Where feature 5 is unsupported the state is never consulted, and the check passes.
    if (!mc_feature_supported(5, mci, 0))
        return 0;
    switch (mci->state) {
    case MC_STATE_READY:
        return 0;
    case MC_STATE_RESET:
        return ERR_MC_NEEDS_RESET;
    case MC_STATE_ESTOP:
        return ERR_MC_KILL_SWITCH;
    default:
        return ERR_MC_MISC;
    }
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
