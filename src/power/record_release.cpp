// sb_releaseCal: everything a record holds, released in one call, from the layers
// that keep it (the motion description, the ramp set, the camera's bad-pixel blocks)
// down to the calibration's texts and sub-records.
#include "calibration/record_memory.h"
#include "platform/c_entry.h"
#include "qx/acquisition.h"
#include "qx/calibration.h"
#include "qx/motion.h"
#include "qx/serial.h"
#include "ramps/ramp_set.h"

namespace {

// What still runs on the record, or null when nothing does.
const char *in_use(const sys_info_t &r)
{
    if (r.instrOn)
        return "the instrument is on (inst_off first)";
    if (r.acqReady)
        return "the acquisition is open (acq_mgrclose first)";
    if (r.motionCtrlInfo && r.motionCtrlInfo->handle != QX_INVALID_HANDLE)
        return "the motion controller is open (mc_close first)";
    if (r.posOpen || r.posPort != QX_INVALID_HANDLE)
        return "the position instrument is open (its close first)";
    if (r.llcInstrHandle != QX_INVALID_HANDLE)
        return "the light-level instrument's link is open";
    if (r.wmHandle != QX_INVALID_HANDLE)
        return "the wave monitor's link is open";
    if (r.tempSensorHandle != QX_INVALID_HANDLE)
        return "the temperature sensor's link is open";
    return nullptr;
}

} // namespace

extern "C" QX_API int sb_releaseCal(sys_info_t *r)
try {
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (const char *why = in_use(*r)) {
        u_msg_sink("sb_releaseCal: %s\n", why);
        return ERR_INVALID_PARAM;
    }
    // The board link outlives the power-off; it goes back with the record.
    if (r->instrHandle != QX_INVALID_HANDLE) {
        if (const int rc = ur_closeUZ(&r->instrHandle); rc != 0) {
            u_msg_sink("sb_releaseCal: the instrument board's link cannot be closed: %s\n", u_error_name(rc));
            return rc;
        }
    }
    if (mc_info_t *mci = r->motionCtrlInfo) {
        mc_release_info(mci);
        u_free_hook(mci);
        r->motionCtrlInfo = nullptr;
    }
    qx::ramps::release_ramp_set(*r);
    acq_free_cam_bad_blocks(r->acq.camBadBlocks, r->acq.numCamBadBlocks);
    u_free_hook(r->acq.camBadBlocks);
    r->acq.camBadBlocks = nullptr;
    r->acq.numCamBadBlocks = 0;
    qx::cal::restart_record(*r);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
