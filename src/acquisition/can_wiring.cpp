// The acquisition's calls into the CAN node layer, and the camera frame rate that
// the node layer asks of the acquisition.
#include "acquisition/acq_internal.h"
#include "can/can_seams.h"
#include "qx/can_nodes.h"

namespace qx::acquisition {

namespace {

int write_digital_outputs(sys_info_t *r, int value)
{
    if (value < 0 || value > 255)
        return ERR_PARAM_OUT_OF_RANGE;
    return can_bridge_write_digitalout(r, static_cast<uint8_t>(value));
}

int write_sync_gen_rate(sys_info_t *r, double rate)
{
    return can_write_syncgen(r, rate);
}

int set_bridge_config_bits(sys_info_t *r, unsigned bits)
{
    uint16_t config = 0;
    const int rc = can_bridge_read_config(r, &config);
    if (rc != 0)
        return rc;
    return can_bridge_write_config(r, static_cast<uint16_t>(config | bits));
}

// Only a zoom disk in use, and only a velocity that differs from the one written.
int update_zoom_velocity(sys_info_t *r)
{
    if (!r->nodePresent[SB_PRESENT_DD_ZOOM])
        return 0;
    const double v = can_zoom_disk_velocity(r);
    if (static_cast<float>(v) == r->zoomDiskVel)
        return 0;
    return can_write_zoom_dd_targetVel(r, v);
}

int illumination_diode(sys_info_t *r, int on)
{
    return can_set_align_illumination_diode(r, on);
}

// The measurement mode's data rate; false when the mode index is out of range.
bool camera_frame_rate(const sys_info_t *r, double *rate)
{
    const int index = r->acqCameraMode;
    if (index >= r->acq.numPrimaryModes || index >= SB_ACQ_MAX_MODES)
        return false;
    *rate = r->acq.modes[index].dataRate;
    return true;
}

} // namespace

Hooks default_hooks()
{
    Hooks h;
    h.write_digital_outputs = write_digital_outputs;
    h.write_sync_gen_rate = write_sync_gen_rate;
    h.set_bridge_config_bits = set_bridge_config_bits;
    h.update_zoom_velocity = update_zoom_velocity;
    h.illumination_diode = illumination_diode;
    return h;
}

void offer_camera_frame_rate()
{
    can::can_seams().camera_frame_rate = camera_frame_rate;
}

} // namespace qx::acquisition
