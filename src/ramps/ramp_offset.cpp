// When and where a PIFOC scan passes its offset position, counted from the first
// triggered camera frame.
#include <cmath>

#include "platform/c_entry.h"
#include "qx/ramps.h"
#include "ramps/ramp_cfg_text.h"

extern "C" QX_API int rr_calc_time_til_offset_crossing(rr_ramp_info_t *ramp, double pointRate)
try {
    using namespace qx::ramps;
    if (ramp == nullptr || ramp->data == nullptr)
        return ERR_NO_RAMP_INFO;
    const rr_ramp_hdr_t &h = ramp->hdr;
    if (!is_pifoc_type(h.rampType))
        return ERR_INVALID_PARAM;
    if (!(pointRate > 0) || !std::isfinite(pointRate))
        return ERR_INVALID_PARAM;
    // The trigger window indexes the points and the camera rate divides below.
    if (h.trigStartAddr < 0 || h.trigEndAddr > h.nPoints || !(h.cameraRate > 0))
        return ERR_CORRUPT_RAMP_FILE;

    ramp->offsetTime = 0;
    const double per_second = 1000.0 * pointRate;
    const double frames_before = std::ceil(h.trigStartAddr / per_second * h.cameraRate);
    const double offset = h.offset;
    const uint16_t *P = ramp->data;
    for (int i = h.trigStartAddr; i < h.trigEndAddr; ++i) {
        bool crossed = h.rampRising ? P[i] >= offset : P[i] <= offset;
        if (!crossed)
            continue;
        if (i == 0)
            return ERR_CORRUPT_RAMP_FILE; // no point before the crossing to interpolate from
        const double d = P[i - 1];
        // Two equal points can only meet the test at the first triggered point when
        // the scan rests on the offset there: the crossing is that point.
        const double fraction = d == P[i] ? 1.0 : (d - offset) / (d - P[i]);
        ramp->offsetTime = (i - 1 + fraction) / per_second - frames_before / h.cameraRate;
        return 0;
    }
    return ERR_CORRUPT_RAMP_FILE;
} catch (...) {
    return qx::c_entry_failed();
}

extern "C" QX_API int rr_calc_offset_time_nominal(rr_ramp_info_t *ramp)
try {
    using namespace qx::ramps;
    if (ramp == nullptr)
        return ERR_NO_RAMP_INFO;
    const rr_ramp_hdr_t &h = ramp->hdr;
    if (!is_pifoc_type(h.rampType))
        return ERR_INVALID_PARAM;
    if (!(h.rampSlope > 0) || !(h.cameraRate > 0))
        return ERR_CORRUPT_RAMP_FILE;
    ramp->offsetTime = (h.scanLen / 2.0) / (h.rampSlope / 1000.0) / h.cameraRate;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

extern "C" QX_API int rr_get_offset_dist(const rr_ramp_info_t *ramp, double *distance)
try {
    using namespace qx::ramps;
    if (ramp == nullptr)
        return ERR_NO_RAMP_INFO;
    if (!is_pifoc_type(ramp->hdr.rampType) || distance == nullptr)
        return ERR_INVALID_PARAM;
    *distance = ramp->offsetTime * ramp->hdr.rampSlope * ramp->hdr.cameraRate / 1000.0;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
