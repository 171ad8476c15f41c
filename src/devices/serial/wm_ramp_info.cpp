// The ramp set of wave-monitor systems.  Their ramps tune the laser rather than
// drive a scanner: each entry plays in the slot of its own index, and KST systems
// replace the loaded set by two built-in tuning ramps whose timing follows what the
// wave monitor reported about its calibration.
#include <cstdio>
#include <cstring>

#include "platform/c_entry.h"
#include "qx/calibration.h"
#include "qx/common.h"
#include "qx/ramps.h"
#include "qx/serial.h"

namespace {

bool wave_monitor_system(int t)
{
    return t == SB_SYS_KST || t == SB_SYS_WSTVR || t == SB_SYS_KST_CAN || t == SB_SYS_WSTVRCAN ||
           t == SB_SYS_JIF_CAN;
}

bool kst_system(int t)
{
    return t == SB_SYS_KST || t == SB_SYS_KST_CAN;
}

void release_set(sys_info_t *si)
{
    if (si->rampInfo) {
        for (int i = 0; i < si->numRamps; ++i)
            u_free_hook(si->rampInfo[i].data);
        u_free_hook(si->rampInfo);
    }
    si->rampInfo = nullptr;
    si->numRamps = 0;
    si->numPmiRamps = 0;
    si->rampsFromCfg = 0;
}

// The two tuning ramps: a short and a long scan.  A wave monitor with its extended
// (ADC) calibration tunes at the full rate; without it, or uncalibrated, the same
// tuning range is spread over twice the buckets.
struct BuiltIn {
    const char *name;
    int buckets;
};
constexpr BuiltIn kBuiltIns[2] = {{"wm_tune_short", 400}, {"wm_tune_long", 1600}};
constexpr float kBuiltInFrameRate = 30.0f; // frames per second

void fill_built_in(rr_ramp_info_t &r, const BuiltIn &b, int index, int bucketScale, int boardType)
{
    std::memset(&r, 0, sizeof r);
    // the buffer holds the longest text (the built-in names are short)
    (void)std::snprintf(r.name, sizeof r.name, "%s", b.name);
    rr_ramp_hdr_t &h = r.hdr;
    h.rampType = 1;
    h.rampID = index + 1;
    h.nBuckets = b.buckets * bucketScale;
    h.cameraRate = kBuiltInFrameRate;
    h.sampleClkFreq = kBuiltInFrameRate / 1000.0f; // one point per frame, in kHz
    h.nPoints = 0;
    h.rampGainDflt = 2048;
    h.rampTriple[0] = h.rampTriple[1] = h.rampTriple[2] = 1.0f;
    h.instrBdType = boardType;
    h.rampRising = 1;
    h.reserved188 = 1;
    h.reserved192 = 1;
    r.data = nullptr;
    r.instrSlot = static_cast<uint8_t>(index);
    const double ms = h.nBuckets * 1000.0 / kBuiltInFrameRate;
    r.rampTime = static_cast<int32_t>(ms + 0.5); // NOLINT(bugprone-incorrect-roundings): ms > 0, half up
    r.direction = 1;
    r.gain = 2048;
    r.sortKey = h.nBuckets / 100.0;
}

} // namespace

int wm_init_ramp_info(sys_info_t *si)
try {
    static const char *const self = "wm_init_ramp_info";
    if (!si)
        return ERR_INVALID_PARAM;
    if (!wave_monitor_system(si->sysType)) {
        u_msg_sink("%s: invalid system type\n", self);
        return ERR_UNKNOWN;
    }
    if (kst_system(si->sysType)) {
        auto *set = static_cast<rr_ramp_info_t *>(u_calloc_hook(2, sizeof(rr_ramp_info_t)));
        if (!set)
            return ERR_NO_MEM;
        const sb_wm_state_t &w = si->wmState;
        const int scale = w.calibrated && w.extCal ? 1 : 2;
        for (int i = 0; i < 2; ++i)
            fill_built_in(set[i], kBuiltIns[i], i, scale, si->instrBdType);
        release_set(si);
        si->rampInfo = set;
        si->numRamps = 2;
        si->numPmiRamps = 2;
        std::memset(si->instrRampIds, RR_NO_SLOT, sizeof si->instrRampIds);
        si->curRampIndex = 0;
        return 0;
    }
    const bool second =
        !(si->sysType == SB_SYS_WSTVR || si->sysType == SB_SYS_WSTVRCAN || si->sysType == SB_SYS_JIF_CAN);
    for (int i = 0; i < si->numRamps && si->rampInfo; ++i) {
        rr_ramp_info_t &r = si->rampInfo[i];
        r.instrSlot = static_cast<uint8_t>(i);
        r.hdr.reserved188 = 1;
        r.hdr.reserved192 = second ? 1 : 0;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
