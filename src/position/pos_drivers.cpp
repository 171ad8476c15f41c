// The table of kind drivers the dispatch calls.
#include "position/pos_drivers.h"

#include "position/readout_link.h"
#include "qx/common.h"
#include "qx/motion.h"
#include "qx/power.h"

namespace qx::position {
namespace {

// The motion controller's Z axis, for the Z encoder kind.
int z_axis(sys_info_t *r, int *homeType)
{
    // Without a motion controller record there is no Z axis to ask about.
    const mc_info_t *mci = r->motionCtrlInfo;
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // The stored index must be below MC_MAX_AXES before it indexes the axis array; any other value
    // means no Z encoder.
    if (mci->z_axis >= MC_MAX_AXES)
        return ERR_MC_NO_ACTIVE_ZENCODER;
    *homeType = mci->axis[mci->z_axis].home_type;
    return 0;
}
int z_find_home(sys_info_t *r)
{
    mc_info_t *mci = r->motionCtrlInfo;
    // A controller whose find_home operation is absent counts as no controller at all.
    if (!mci || !mc_ops.find_home)
        return ERR_MC_NOT_AVAIL;
    return mc_ops.find_home(mci, mci->z_axis);
}
int z_position(sys_info_t *r, double *units)
{
    mc_info_t *mci = r->motionCtrlInfo;
    if (!mci || !mc_ops.get_ipos)
        return ERR_MC_NOT_AVAIL;
    int32_t counts = 0;
    // On failure the error is returned and *units is left unwritten; on success the raw counts go
    // through the motion layer's conversion for this axis.
    if (int rc = mc_ops.get_ipos(mci, mci->z_axis, &counts); rc != 0)
        return rc;
    *units = mc_counts_to_units(mci, mci->z_axis, counts);
    return 0;
}

int close_kind(sys_info_t *r, int kind)
{
    // Cleared for every kind, so whichever instrument is reopened must be initialised again.
    r->posReady = 0;
    switch (kind) {
    case PI_QDI:
    case PI_HEID:
    case PI_METRONICS:
        return close_serial(r);
    case PI_LCDMI: {
        // The result of rtio_close is returned only after the fields are reset, so the record is
        // left closed even when the close fails.
        const int rc = rtio_close(r->posPort);
        r->posPort = QX_INVALID_HANDLE;
        r->posPortKind = 0;
        u_free_hook(r->posDriverData);
        r->posDriverData = nullptr;
        return rc;
    }
    default:
        // Handles of the kinds without a close here (CAN kinds' 1) are no resource.
        r->posPort = QX_INVALID_HANDLE;
        r->posPortKind = 0;
        return 0;
    }
}

// Built once from default_drivers at static initialisation; drivers() hands out a reference, so a
// write through it changes what every later dispatch calls.
Drivers table = default_drivers();

} // namespace

Drivers default_drivers()
{
    // Value-initialised, so any member not assigned below stays null.
    Drivers d{};
    d.orbex_init = pi_orbex_init;
    d.orbex_pos = pi_orbex_pos;
    d.qdi_open = pi_qdi_open;
    d.qdi_init = pi_qdi_init;
    d.qdi_pos = pi_qdi_pos;
    d.heid_open = pi_heid_open;
    d.heid_init = pi_heid_init;
    d.heid_pos = pi_heid_pos;
    d.lcdmi_open = pi_lcdmi_open;
    d.lcdmi_init = pi_lcdmi_init;
    d.lcdmi_read_pos = pi_lcdmi_read_pos;
    d.usded2_open = pi_usded2_open;
    d.usded2_pos = pi_usded2_pos;
    d.qdi51_open = pi_qdi51_open;
    d.qdi51_init = pi_qdi51_init;
    d.qdi51_read_pos = pi_qdi51_read_pos;
    d.metronics_open = pi_metronics_open;
    d.metronics_init = pi_metronics_init;
    d.metronics_pos = pi_metronics_pos;
    d.ktx_qdi51_open = pi_ktx_qdi51_open;
    d.ktx_qdi51_init = pi_ktx_qdi51_init;
    d.ktx_qdi51_read_pos = pi_ktx_qdi51_read_pos;
    d.renishaw_stepnet_open = pi_renishaw_stepnet_open;
    d.renishaw_stepnet_init = pi_renishaw_stepnet_init;
    d.renishaw_stepnet_read_pos = pi_renishaw_stepnet_read_pos;
    d.stepnet_open = pi_stepnet_open;
    d.stepnet_init = pi_stepnet_init;
    d.stepnet_read_pos = pi_stepnet_read_pos;
    // Unlike the other entries, these four are this file's own local functions rather than pi_
    // entry points.
    d.z_axis = z_axis;
    d.z_find_home = z_find_home;
    d.z_position = z_position;
    d.close_kind = close_kind;
    return d;
}

Drivers &drivers()
{
    return table;
}

} // namespace qx::position
