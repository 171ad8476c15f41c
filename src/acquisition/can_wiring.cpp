// The acquisition's calls into the CAN node layer and the instrument board, and what
// the CAN node layer and the gain control ask of the acquisition (the camera frame
// rate and the frames), which wiring.cpp hands them.
#include <mutex>

#include "acquisition/acq_internal.h"
#include "acquisition/agc_source.h"
#include "qx/can_agc.h"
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

// The JIF board's command set has no integration or camera-enable command: the step
// is skipped with a message naming it, and the view or grab goes on.
int jif_integration(sys_info_t *, int code)
{
    u_msg_sink("JIF integration code %d not sent: the board has no command for it\n", code);
    return 0;
}

int jif_camera_enable(sys_info_t *, int on)
{
    u_msg_sink("JIF camera enable %d not sent: the board has no command for it\n", on);
    return 0;
}

void agc_hold(sys_info_t *r, int on)
{
    // A hold that could not stop the thread has said so itself; the caller goes on.
    (void)can_agc_hold(r, on);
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
    h.agc_hold = agc_hold;
    h.jif_integration = jif_integration;
    h.jif_camera_enable = jif_camera_enable;
    return h;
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

// ---- The automatic gain control's frames ----

// The view the frames come in, read under the library lock (the host changes it
// under that lock).
int agc_view(sys_info_t *r, light::AgcView *v)
{
    if (!r || !v)
        return ERR_INVALID_PARAM;
    std::lock_guard l(manager().calls);
    const sb_acq_info_t &a = r->acq;
    v->live = a.liveRunning != 0;
    const sb_acq_view_t &view = v->live ? a.liveView : a.measView;
    v->width = view.width;
    v->height = view.height;
    v->binning = 1; // the frames come at the view's size
    v->depth = 8;
    v->frameRate = 0;
    const int index = view.modeIndex;
    if (a.usePrimary && index >= 0 && index < a.numPrimaryModes && index < SB_ACQ_MAX_MODES) {
        const sb_acq_mode_t &mode = a.modes[index];
        if (mode.bitsPerPixel >= 1 && mode.bitsPerPixel <= 16)
            v->depth = mode.bitsPerPixel;
        if (v->live && mode.dataRate > 0)
            v->frameRate = mode.dataRate;
    }
    return 0;
}

namespace {

// A frame buffer over the whole view, when size holds it.
bool whole_view(sys_info_t *r, void *data, std::size_t size, pl_frame_buffer_t &b)
{
    light::AgcView v;
    if (agc_view(r, &v) != 0 || v.width <= 0 || v.height <= 0)
        return false;
    const std::size_t need =
        static_cast<std::size_t>(v.width) * static_cast<std::size_t>(v.height) * (v.depth > 8 ? 2 : 1);
    if (!data || size < need)
        return false;
    b = pl_frame_buffer_t{0, 0, static_cast<uint16_t>(v.width), static_cast<uint16_t>(v.height), data, 0};
    return true;
}

} // namespace

int agc_copy_fb(sys_info_t *r, void *data, std::size_t size)
{
    pl_frame_buffer_t b{};
    return whole_view(r, data, size, b) ? pl_copy_fb(r, &b) : ERR_INVALID_PARAM;
}

int agc_grab_frames(sys_info_t *r, int count)
{
    return pl_grab_frames(r, count, 0);
}

constexpr double agc_frame_timeout_s = 2.0;

int agc_copy_frame(sys_info_t *r, int index, void *data, std::size_t size)
{
    pl_frame_buffer_t b{};
    return whole_view(r, data, size, b) ? pl_copy_frame(r, &b, index, agc_frame_timeout_s)
                                        : ERR_INVALID_PARAM;
}

} // namespace qx::acquisition
