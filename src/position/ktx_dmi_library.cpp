// The KTXQDI51 kind's way to its board: the motion library's Dmi functions, with the
// library's statuses mapped to error codes like every other library call.  A library
// without the Dmi group answers the "requires a later motion DLL" failure.
#include "motion/mwi_library.h"
#include "position/ktx_seams.h"
#include "qx/motion.h"

namespace qx::position {
namespace {

using qx::motion::mwi::fn;

void *library(qx_handle_t h)
{
    return reinterpret_cast<void *>(h); // NOLINT(performance-no-int-to-ptr): the library's handle
}

int dmi_reset(qx_handle_t h)
{
    auto f = fn().DmiReset;
    return f ? mc_mwi_error(f(library(h))) : ktx_dmi_lacking();
}
int dmi_status(qx_handle_t h, uint32_t *status)
{
    auto f = fn().GetDmiStatus;
    return f ? mc_mwi_error(f(library(h), status)) : ktx_dmi_lacking();
}
int dmi_position(qx_handle_t h, int channel, int32_t *count)
{
    auto f = fn().GetDmiPosition;
    return f ? mc_mwi_error(f(library(h), channel, count)) : ktx_dmi_lacking();
}
int dmi_preset(qx_handle_t h, int channel, int32_t value)
{
    auto f = fn().SetDmiPreset;
    return f ? mc_mwi_error(f(library(h), channel, value)) : ktx_dmi_lacking();
}
int dmi_capture_size(qx_handle_t h, uint32_t *n)
{
    auto f = fn().GetDmiCaptureBufferSize;
    return f ? mc_mwi_error(f(library(h), n)) : ktx_dmi_lacking();
}
int dmi_capture(qx_handle_t h, int32_t *counts, uint32_t n, uint32_t *delivered)
{
    auto f = fn().GetDmiCaptureBuffer;
    return f ? mc_mwi_error(f(library(h), counts, n, delivered)) : ktx_dmi_lacking();
}
int home_states(sys_info_t *r)
{
    return r->motionCtrlInfo ? mc_update_home_states_ktx(r->motionCtrlInfo) : ERR_MC_NOT_AVAIL;
}

} // namespace

void fill_library_dmi_seams(KtxDmiSeams &s)
{
    s.update_home_states = home_states;
    s.DmiReset = dmi_reset;
    s.GetDmiStatus = dmi_status;
    s.GetDmiPosition = dmi_position;
    s.SetDmiPreset = dmi_preset;
    s.GetDmiCaptureBufferSize = dmi_capture_size;
    s.GetDmiCaptureBuffer = dmi_capture;
}

} // namespace qx::position
