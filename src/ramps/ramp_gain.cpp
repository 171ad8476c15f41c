// Adjusting a ramp of the set while the instrument runs: its drive gain and its scan
// speed.
#include "ramps/ramp_gain.h"

#include <cmath>

#include "common/numeric.h"
#include "devices/can/node_access.h"
#include "platform/c_entry.h"
#include "qx/calibration.h"
#include "qx/can_nodes.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "ramps/ramp_hooks.h"

namespace {

using qx::to_i32;

bool is_pmi(int type)
{
    return type >= 1 && type <= 15;
}

} // namespace

namespace qx::ramps {

int channel_gains(const rr_ramp_info_t &r, int gain, double scale, int most, int g[3])
{
    for (int i = 0; i < 3; ++i) {
        // Adding 0.5 and then truncating rounds non-negative products half up. For example, gain
        // 100, triple 0.5 and scale 4 give trunc(200.5) = 200.
        double v = std::trunc(double(gain) * double(r.hdr.rampTriple[i]) * scale + 0.5);
        // The negated range test also refuses NaN, and it runs before the conversion to int.
        if (!(v >= 0.0 && v <= double(most))) {
            u_msg_sink("rr_setRampGain: g[%d]=%d is out of range [%d,%d]  gain=%d  t[%d]=%5.3f\n", i,
                       to_i32(v), 0, most, gain, i, double(r.hdr.rampTriple[i]));
            return ERR_PARAM_OUT_OF_RANGE;
        }
        g[i] = int(v);
    }
    return 0;
}

} // namespace qx::ramps

namespace {

using qx::ramps::channel_gains;

int not_loaded()
{
    u_msg_sink("rr_setRampGain: ramp not loaded\n");
    return ERR_INVALID_PARAM;
}

// Three CAN system types hand the gain to the wave monitor hook. On other CAN systems, only
// rampType 1 is written; any other type returns 0 without sending anything, and the caller then
// records the gain.
int set_gain_can(sys_info_t *si, rr_ramp_info_t &r, int gain)
{
    const int t = si->sysType;
    if (t == SB_SYS_KST_CAN || t == SB_SYS_WSTVRCAN || t == SB_SYS_JIF_CAN)
        return qx::ramps::ramp_hooks().wave_monitor_gain(si, &r, gain);
    if (r.hdr.rampType != 1)
        return 0;
    int g[3];
    if (int err = channel_gains(r, gain, 4.0, 16383, g))
        return err;
    // The slot is checked only after the gains are known to be in range, so a bad gain is reported
    // first.
    if (r.instrSlot >= qx::can::kRampSlots)
        return not_loaded();
    // Only mux values 0 and 1 change the system's selection; any other value leaves it as it was.
    if (r.hdr.rampMux == 0 || r.hdr.rampMux == 1)
        si->rampMux = r.hdr.rampMux; // the node that holds the ramp
    // Channels are numbered 1 to 3. If one fails, the later ones are not sent, and the channels
    // already written keep their new gain.
    for (int ch = 1; ch <= 3; ++ch)
        if (int err = can_write_pztramp_gain(si, r.instrSlot, ch, g[ch - 1]))
            return err;
    return 0;
}

int set_gain_board(sys_info_t *si, rr_ramp_info_t &r, int gain)
{
    const int t = si->sysType;
    if (t == SB_SYS_KST || t == SB_SYS_WSTVR)
        return qx::ramps::ramp_hooks().wave_monitor_gain(si, &r, gain);
    // Non-PMI ramps drive only the first channel with the raw gain; the other two stay 0.
    int g[3] = {gain, 0, 0};
    if (is_pmi(r.hdr.rampType))
        if (int err = channel_gains(r, gain, 1.0, 4095, g))
            return err;
    // The drive that is not selected gets zero gain.
    if (si->rampMux == 0) {
        // With mux 0, the standard drive gets the gains. The large-aperture drive, when fitted, is
        // then zeroed.
        int err = uz_pzt_set(si, g[0], g[1], g[2]);
        if (err == 0 && si->largeAperture)
            err = uz_pzt3_ramp(si, 0, 0, 0);
        return err;
    }
    // Any nonzero mux selects the large-aperture drive, which must exist.
    if (!si->largeAperture) {
        u_msg_sink("rr_setRampGain: large aperture not available\n");
        return ERR_INVALID_PARAM;
    }
    int err = uz_pzt3_ramp(si, g[0], g[1], g[2]);
    if (err == 0)
        err = uz_pzt_set(si, 0, 0, 0);
    return err;
}

} // namespace

extern "C" {

// The gain goes to the current ramp. r.gain changes only when the board path reports success, so a
// failed send keeps the old value.
QX_API int rr_setRampGain(sys_info_t *sysInfo, int gain)
try {
    if (sysInfo == nullptr || sysInfo->rampInfo == nullptr || sysInfo->curRampIndex < 0 ||
        sysInfo->curRampIndex >= sysInfo->numRamps)
        return ERR_NO_RAMP_INFO;
    rr_ramp_info_t &r = sysInfo->rampInfo[sysInfo->curRampIndex];
    const int board = sysInfo->instrBdType;
    int err = 0;
    switch (board) {
    case SB_BD_TUNDRA:
        if (r.instrSlot == RR_NO_SLOT)
            return not_loaded();
        // On Tundra, an unchanged gain sends nothing. Otherwise the board must first go idle, and
        // then the whole ramp is loaded again with the new gain.
        if (gain == r.gain)
            return 0;
        if ((err = rr_wait_ramp_idle(sysInfo, 4)) != 0)
            return err;
        err = qx::ramps::ramp_hooks().tundra_load(sysInfo, r.instrSlot, gain, r.hdr.updateRate, r.hdr.nPoints,
                                                  r.data);
        break;
    case SB_BD_CAN:
        err = set_gain_can(sysInfo, r, gain);
        break;
    case SB_BD_XRTV:
    case SB_BD_TVR:
    case SB_BD_JIF:
    case SB_BD_FTP:
        err = set_gain_board(sysInfo, r, gain);
        break;
    default:
        u_msg_sink("rr_setRampGain: invalid instrBdType %d\n", board);
        return ERR_WRONG_INSTR_BOARD;
    }
    if (err == 0)
        r.gain = gain;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

// The current index must be valid even though index selects the ramp that changes.
QX_API int rr_adjust_ramp_slope(sys_info_t *sysInfo, int index, double factor)
try {
    if (sysInfo == nullptr || sysInfo->rampInfo == nullptr || sysInfo->curRampIndex < 0 ||
        sysInfo->curRampIndex >= sysInfo->numRamps || index < 0 || index >= sysInfo->numRamps)
        return ERR_NO_RAMP_INFO;
    rr_ramp_info_t &r = sysInfo->rampInfo[index];
    rr_ramp_hdr_t &h = r.hdr;
    // Only types 0 and 17 are accepted, the ones the message names SWLI and BTW.
    if (h.rampType != 0 && h.rampType != 17) {
        u_msg_sink("rr_adjust_ramp_slope: ramp must be type SWLI or BTW\n");
        return ERR_INVALID_PARAM;
    }
    // Everything is checked before the ramp changes: a factor that is not a positive
    // number, or a rate that leaves no valid update rate, is refused.
    if (!(factor > 0.0) || !std::isfinite(factor))
        return ERR_INVALID_PARAM;
    const float slope = h.rampSlope * float(factor);
    const float clock = h.sampleClkFreq * float(factor);
    // Worked example: a clock of 5 kHz gives 65536 - 800 = 64736, and factor 2 gives 65536 - 400 =
    // 65136. v drops below 0 once the clock falls under 4000 / 65536 kHz.
    const double v = 65536.0 - 4000.0 / double(clock);
    if (!(v >= 0.0)) {
        u_msg_sink("Error: sampleClkFreq = %g KHz is too low\n", double(clock));
        return ERR_INVALID_PARAM;
    }
    const double rounded = std::round(v); // half away from zero
    // A rounded rate of 65536 would make points_per_ms below divide by zero.
    if (!std::isfinite(slope) || !(rounded < 65536.0))
        return ERR_INVALID_PARAM;
    h.rampSlope = slope;
    h.sampleClkFreq = clock;
    h.updateRate = int32_t(rounded);
    // The point rate comes from the rounded updateRate, not the clock, so nBuckets follows what
    // the board will run. For example, 64736 gives 5 points per ms; camera 100, skip 0 and a
    // 5000-point window then give 100 buckets.
    const double points_per_ms = 4000.0 / (65536.0 - double(h.updateRate));
    h.nBuckets = to_i32((double(h.cameraRate) / (double(h.grabSkip) + 1.0)) *
                        ((double(h.trigEndAddr) - double(h.trigStartAddr)) / (1000.0 * points_per_ms)));

    // A ramp not held by the instrument needs only its header changed.
    if (r.instrSlot == RR_NO_SLOT)
        return 0;
    const int slot = r.instrSlot;
    const int board = sysInfo->instrBdType;
    // On CAN, the slot is forgotten on both sides, so the ramp is loaded again before its next
    // use.
    if (board == SB_BD_CAN) {
        sysInfo->instrRampIds[slot] = RR_NO_SLOT; // loaded again before its next use
        r.instrSlot = RR_NO_SLOT;
        return 0;
    }
    if (board == SB_BD_XRTV || board == SB_BD_FTP) {
        // Software version 12 and later take the new rate in place. Older versions have the ramp
        // deleted, and the slot is cleared even when the delete fails.
        if (sysInfo->instrSwVersion >= 12) {
            uint8_t status = 0;
            return uz_ramp_updaterate(sysInfo, slot, h.updateRate, &status);
        }
        sysInfo->instrRampIds[slot] = RR_NO_SLOT;
        int err = uz_ramp_delete(sysInfo, slot);
        r.instrSlot = RR_NO_SLOT;
        return err;
    }
    // Other boards keep the slot and the ramp they already hold.
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
