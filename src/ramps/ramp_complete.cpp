// The values a ramp of the set carries beside its header: play time, gain, sort
// key, offset crossing, scan direction and offset distance.
#include <cmath>

#include "platform/c_entry.h"
#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramps/ramp_cfg_text.h"
#include "ramps/ramp_set_internal.h"

namespace qx::ramps {

// PMI ramps get gain and sort key and return early; SWLI and BTW ramps also get offset time,
// direction and offset distance, and a nonzero code from the offset calculation returns before
// direction is set.
int complete_ramp(const sys_info_t &s, rr_ramp_info_t &r, bool pi)
{
    rr_ramp_hdr_t &h = r.hdr;
    if (!pi)
        r.instrSlot = RR_NO_SLOT; // a profile ramp keeps the slot its name gave it

    // Example: 4000 points at a sampleClkFreq of 4 give 1000, doubled to 2000 on a TVR or JIF
    // board with updateRate 1; adding 0.5 rounds, and a result below 1, NaN included, becomes 1.
    double ms = h.nPoints / static_cast<double>(h.sampleClkFreq);
    if (h.instrBdType == SB_BD_TVR || h.instrBdType == SB_BD_JIF)
        ms *= h.updateRate + 1.0;
    ms += 0.5;
    r.rampTime = !(ms >= 1) ? 1 : ms >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(ms);

    if (!is_pifoc_type(h.rampType)) {
        // A default gain outside 1..4095 falls back to 2048.
        r.gain = (h.rampGainDflt >= 1 && h.rampGainDflt <= 4095) ? h.rampGainDflt : 2048;
        r.sortKey = h.nBuckets / 100.0;
        return 0;
    }

    const double scale = s.instrBdType == SB_BD_FTP ? 2.0 : 1.0;
    const double L = h.scanLen * scale;
    const double S = h.rampSlope * scale;
    // Example: ScanLen 10.2 and RampSlope 81 give 10.2 - 64*81/1000 = 5.016 for SWLI and 10.2 for
    // BTW; an FTP board doubles both first.
    r.sortKey = h.rampType == type_btw ? L : L - 64.0 * S / 1000.0;

    int rc = 0;
    if (s.instrBdType == SB_BD_CAN) {
        const int pifocType = s.pifoc != nullptr ? s.pifoc->pifocType : 0;
        rc = pifocType == 0 ? rr_calc_time_til_offset_crossing(&r, h.sampleClkFreq)
                            : rr_calc_offset_time_nominal(&r);
    } else {
        rc = rr_calc_time_til_offset_crossing(&r, 4000.0 / (65536.0 - h.updateRate));
    }
    if (rc != 0)
        return rc;
    r.direction = rr_scan_direction(&s, h.rampRising);
    r.offsetDist = r.offsetTime * h.rampSlope * h.cameraRate / 1000.0;
    if (r.direction == 2)
        r.offsetDist = -r.offsetDist;
    return 0;
}

} // namespace qx::ramps

// Starts at -1, becomes +1 on the four Lyra systems, flips for pifocPolarity -1 and again for
// rising 0; +1 returns 1, -1 returns 2. Example: LYRA60, polarity not -1, rising 0 gives -1, so 2.
extern "C" QX_API int rr_scan_direction(const sys_info_t *sysInfo, int rising)
try {
    int s = -1;
    if (sysInfo != nullptr) {
        switch (sysInfo->sysType) {
        case SB_SYS_LYRA60:
        case SB_SYS_LYRA6S:
        case SB_SYS_LYRA70:
        case SB_SYS_LYRA7S:
            s = 1;
            break;
        default:
            break;
        }
        if (sysInfo->pifocPolarity == -1)
            s = -s;
    }
    if (rising == 0)
        s = -s;
    return s == 1 ? 1 : 2;
} catch (...) {
    return qx::c_entry_failed(0);
}
