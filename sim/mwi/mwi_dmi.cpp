// The external closed loop and the position instrument: the interferometer board
// behind the Dmi functions, and the align-view indicator.
#include "mwi_sim_state.h"

namespace qx::sim::mwisim {

// dmi_raw is declared ahead of the unnamed namespace so that its functions can call it; the
// definition follows them.
uint32_t dmi_raw(const Sim &s, int channel);

namespace {

// The Dmi functions check only the handle; one that is not the open handle fails with kComm.
int dmi_call(Sim &s, void *h)
{
    return own(s, h) ? 0 : fail(s, kComm, "not connected");
}
int dmi_channel(Sim &s, void *h, int channel)
{
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    // Only channels 1 and 2 exist; channel 3, for example, fails with kConfig and the text "no DMI
    // channel 3".
    return channel == 1 || channel == 2 ? 0 : fail(s, kConfig, "no DMI channel " + std::to_string(channel));
}
int lib_dmi_reset(void *h)
{
    SIM_BEGIN("DmiReset", {});
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    // The status becomes the after-reset value and both presets are dropped, so each channel reads
    // its raw count again.
    s.dmi.status = s.dmi.afterReset;
    s.dmi.offset = {};
    return 0;
}
int lib_dmi_buffer_size(void *h, uint32_t *n)
{
    SIM_BEGIN("GetDmiCaptureBufferSize", {});
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    if (n)
        *n = static_cast<uint32_t>(s.dmi.capture.size());
    return 0;
}
int lib_dmi_buffer(void *h, int32_t *counts, uint32_t n, uint32_t *delivered)
{
    SIM_BEGIN("GetDmiCaptureBuffer", std::to_string(n));
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    std::size_t k = std::min<std::size_t>(n, s.dmi.capture.size());
    // Lost values come off what would be copied, never going below zero. With 10 captured, n 8 and
    // lost 3, k is 5; delivered then reports k plus extra, and it is reported even when counts is
    // null.
    k -= std::min<std::size_t>(k, s.dmi.lost);
    for (std::size_t i = 0; counts && i < k; ++i)
        counts[i] = s.dmi.capture[i];
    if (delivered)
        *delivered = static_cast<uint32_t>(k) + s.dmi.extra;
    return 0;
}
int lib_dmi_position(void *h, int channel, int32_t *c)
{
    SIM_BEGIN("GetDmiPosition", std::to_string(channel));
    if (int rc = dmi_channel(s, h, channel); rc != 0)
        return rc;
    if (c)
        *c = static_cast<int32_t>(dmi_raw(s, channel) + s.dmi.offset[static_cast<std::size_t>(channel - 1)]);
    return 0;
}
int lib_dmi_preset(void *h, int channel, int32_t *c)
{
    SIM_BEGIN("GetDmiPreset", std::to_string(channel));
    if (int rc = dmi_channel(s, h, channel); rc != 0)
        return rc;
    if (c)
        *c = static_cast<int32_t>(s.dmi.offset[static_cast<std::size_t>(channel - 1)]);
    return 0;
}
int lib_dmi_status(void *h, uint32_t *st)
{
    SIM_BEGIN("GetDmiStatus", {});
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    if (st)
        *st = s.dmi.status;
    return 0;
}
int lib_flag(const char *name, void *h, int axis, uint8_t *on, bool Axis::*field)
{
    SIM_BEGIN(name, std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    if (on)
        *on = s.axes[axis].*field ? 1 : 0;
    return 0;
}
int lib_amp_fault(void *h, int axis, uint8_t *on)
{
    return lib_flag("GetExternalClosedLoopAmplifierFault", h, axis, on, &Axis::amp_fault);
}
int lib_cl_enabled(void *h, int axis, uint8_t *on)
{
    return lib_flag("GetExternalClosedLoopEnabled", h, axis, on, &Axis::closed_loop_on);
}
int lib_buffer_ready(void *h, uint8_t *on)
{
    SIM_BEGIN("GetIsDmiBufferReady", {});
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    // The buffer counts as ready when the capture holds at least one value.
    if (on)
        *on = s.dmi.capture.empty() ? 0 : 1;
    return 0;
}
int lib_cl_supported(void *h, int axis, uint8_t *on)
{
    return lib_flag("GetSupportsExternalClosedLoop", h, axis, on, &Axis::closed_loop);
}
int lib_dmi_trigger(void *h, int32_t count)
{
    SIM_BEGIN("SetDmiCaptureTrigger", std::to_string(count));
    // The count goes only into the call record; only the handle is checked.
    return dmi_call(s, h);
}
// The channel reads the preset value from now on.
int lib_set_dmi_preset(void *h, int channel, int32_t c)
{
    SIM_BEGIN("SetDmiPreset", std::to_string(channel) + " " + std::to_string(c));
    if (int rc = dmi_channel(s, h, channel); rc != 0)
        return rc;
    // The offset is chosen so that raw plus offset equals c now, modulo 2^32. With a raw count of
    // 1000 and a preset of 0, the offset is 2^32 - 1000, and when the raw count reaches 1010 the
    // channel reads 10.
    s.dmi.offset[static_cast<std::size_t>(channel - 1)] = static_cast<uint32_t>(c) - dmi_raw(s, channel);
    return 0;
}
int lib_set_cl_enabled(void *h, int axis, uint8_t on)
{
    SIM_BEGIN("SetExternalClosedLoopEnabled", std::to_string(axis) + " " + std::to_string(on));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    // Enabling needs an axis whose closed_loop support flag is set; otherwise the call fails with
    // kConfig.
    if (!s.axes[axis].closed_loop)
        return fail(s, kConfig, "axis has no external closed loop");
    s.axes[axis].closed_loop_on = on != 0;
    return 0;
}
int lib_align_view(void *h, uint8_t indicator)
{
    SIM_BEGIN("SetAlignViewIndicator", std::to_string(indicator));
    // Only the handle is checked; no axis is involved.
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    s.align_view = indicator;
    return 0;
}

} // namespace

// A channel's count now, before its preset offset.
uint32_t dmi_raw(const Sim &s, int channel)
{
    const DmiBoard &d = s.dmi;
    uint32_t c = d.count[static_cast<std::size_t>(channel - 1)];
    if (d.axis >= 0 && d.axis < kAxes) {
        // Travel is the followed axis's movement since origin times the gain. A non-finite or huge
        // travel is left out so that llround stays within int64.
        const double travel = (s.axes[static_cast<std::size_t>(d.axis)].pos - d.origin) * d.gain;
        if (std::isfinite(travel) && std::fabs(travel) < 9e18)
            c += static_cast<uint32_t>(static_cast<uint64_t>(std::llround(travel)));
    }
    return c;
}

// Makes the counts read now the set counts (the followed axis's travel so far folded in).
void dmi_rebase(Sim &s)
{
    // Each channel's count takes in the travel so far, then the origin moves to the current
    // position, so dmi_raw returns the same values right afterwards. Callers rebase before they
    // change a count, the followed axis or the gain.
    for (int ch = 1; ch <= 2; ++ch)
        s.dmi.count[static_cast<std::size_t>(ch - 1)] = dmi_raw(s, ch);
    if (s.dmi.axis >= 0 && s.dmi.axis < kAxes)
        s.dmi.origin = s.axes[static_cast<std::size_t>(s.dmi.axis)].pos;
}

void fill_dmi_entries(mwi_table_t &t)
{
    t.DmiReset = lib_dmi_reset;
    t.GetDmiCaptureBufferSize = lib_dmi_buffer_size;
    t.GetDmiCaptureBuffer = lib_dmi_buffer;
    t.GetDmiPosition = lib_dmi_position;
    t.GetDmiPreset = lib_dmi_preset;
    t.GetDmiStatus = lib_dmi_status;
    t.GetExternalClosedLoopAmplifierFault = lib_amp_fault;
    t.GetExternalClosedLoopEnabled = lib_cl_enabled;
    t.GetIsDmiBufferReady = lib_buffer_ready;
    t.GetSupportsExternalClosedLoop = lib_cl_supported;
    t.SetDmiCaptureTrigger = lib_dmi_trigger;
    t.SetDmiPreset = lib_set_dmi_preset;
    t.SetExternalClosedLoopEnabled = lib_set_cl_enabled;
    t.SetAlignViewIndicator = lib_align_view;
}

} // namespace qx::sim::mwisim
