// Comparison of a loaded ramp with the configuration line that named it.
#include <cmath>

#include "platform/c_entry.h"
#include "qx/ramps.h"
#include "ramps/ramp_cfg_text.h"

// Both pointers must be set; the fields are compared in order and only the first difference is
// named in the message.
extern "C" QX_API int rr_check_ramp_cfg(const rr_ramp_cfg_t *entry, const rr_ramp_info_t *ramp)
try {
    using namespace qx::ramps;
    if (entry == nullptr || ramp == nullptr)
        return ERR_INVALID_PARAM;
    const rr_ramp_hdr_t &h = ramp->hdr;
    const char *mismatch = nullptr;
    // A PMI line stands for every PZT ramp type.
    bool type_ok = entry->RampType == type_pmi ? is_pmi_type(h.rampType) : h.rampType == entry->RampType;
    if (!type_ok)
        mismatch = "rampType";
    else if (!(std::fabs(h.cameraRate - entry->CameraRate) <= 0.1f))
        mismatch = "cameraRate";
    else if (h.cameraInterlace != entry->CameraInterlace)
        mismatch = "cameraInterlace";
    else if (h.grabSkip != entry->GrabSkip)
        mismatch = "grabSkip";
    else if (h.fringesPerFrame != entry->FringesPerFrame)
        mismatch = "fringesPerFrame";
    else if (is_pmi_type(h.rampType))
        return 0;
    else if (h.scanLen != entry->ScanLen)
        mismatch = "scanLen";
    else if (h.rampSlope != entry->RampSlope)
        mismatch = "rampSlope";
    if (mismatch == nullptr)
        return 0;
    // Only the field name is printed, e.g. "Error: mismatched grabSkip".
    u_msg_sink("Error: mismatched %s\n", mismatch);
    return ERR_INVALID_PARAM;
} catch (...) {
    return qx::c_entry_failed();
}
