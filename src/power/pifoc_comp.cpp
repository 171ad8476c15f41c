// PIFOC upkeep with ramps: the exercise, and on boards with the compensation
// expansion board the compensated ramp's set-up, gain measurement and deglitch.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/host_hooks.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "power/power_internal.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"

using namespace qx::power;

namespace {

// CAN boards count as non-serial. Every entry point below turns them away before touching the
// scanner: with an error code, or with 0 from xr_pifoc_comp_active.
bool serial_board(const sys_info_t *instr)
{
    return instr->instrBdType != SB_BD_CAN;
}

double mono_seconds()
{
    // The platform clock's reading as fractional seconds. Only the difference of two readings is
    // used, to time one exercise cycle.
    return std::chrono::duration<double>(qx::platform::clock().now()).count();
}

const rr_ramp_info_t *current_ramp(const sys_info_t *instr)
{
    // Null when there is no ramp table or curRampIndex lies outside [0, numRamps), so callers test
    // the pointer instead of the index.
    if (!instr->rampInfo || instr->curRampIndex < 0 || instr->curRampIndex >= instr->numRamps)
        return nullptr;
    return &instr->rampInfo[instr->curRampIndex];
}

int whole_seconds(int32_t ms)
{
    // Rounds milliseconds to the nearest whole second, halves away from zero: 2500 ms gives 3,
    // 2499 ms gives 2.
    return static_cast<int>(std::lround(ms / 1000.0));
}

// Stops a playing ramp and brings the scanner back to the record's level.
int end_ramp(sys_info_t *instr, bool settle)
{
    // The abort's failure outranks the idle wait's. The level is restored even when both fail, and
    // its code counts only if the first two succeeded.
    int rc = uz_ramp_abort(instr);
    qx::platform::sleep_ms(5);
    const int idle = rr_wait_ramp_idle(instr, 3.0);
    if (rc == 0)
        rc = idle;
    const int back = xr_set_pifoc_level(instr, instr->pifoc->level, settle ? 1 : 0);
    return rc != 0 ? rc : back;
}

void report(xr_pifoc_progress_fn progress, void *user, double seconds)
{
    // Seconds left are rounded to whole seconds. A null callback makes reporting a no-op.
    if (progress)
        progress(user, static_cast<int>(std::lround(seconds)));
}

// Without a 25 um ramp: the scanner is walked between two levels.
int exercise_with_levels(sys_info_t *instr, int cycles, xr_pifoc_progress_fn progress, void *user)
{
    // A guess of 4 s per cycle seeds the first reports. After each cycle it is replaced by the
    // measured time: with 3 cycles the first report is 12, and a 5.2 s first cycle makes the next
    // estimate 5.2*2 = 10.4, reported as 10.
    double cycle = 4.0;
    double estimate = cycle * cycles;
    int rc = 0;
    for (int i = 0; i < cycles && rc == 0; ++i) {
        const double start = mono_seconds();
        report(progress, user, estimate);
        if ((rc = xr_set_pifoc_level(instr, 40000, 1)) != 0)
            break;
        if (qx::host_aborted()) {
            rc = ERR_SKYPORT_ABORTED;
            break;
        }
        // The halfway report assumes the first level move takes half a cycle.
        report(progress, user, estimate - cycle / 2);
        if ((rc = xr_set_pifoc_level(instr, 20000, 1)) != 0)
            break;
        if (qx::host_aborted()) {
            rc = ERR_SKYPORT_ABORTED;
            break;
        }
        cycle = mono_seconds() - start;
        estimate = cycle * (cycles - i - 1);
    }
    // The record's level is restored and cooked is set even after a failure or abort. The
    // restore's failure is the result only if the loop succeeded.
    const int back = xr_set_pifoc_level(instr, instr->pifoc->level, 1);
    instr->pifoc->cooked = 1;
    return rc != 0 ? rc : back;
}

int exercise_with_ramp(sys_info_t *instr, int index, int cycles, xr_pifoc_progress_fn progress, void *user)
{
    // Each play is waited out for the ramp's time in whole seconds. The first estimate adds 2 s
    // per cycle on top of that.
    const int s = whole_seconds(instr->rampInfo[index].rampTime);
    double cycle = s + 2.0;
    double estimate = cycle * cycles;
    int rc;
    // A ramp not yet in an instrument slot is loaded first, and the first report adds 8 s for the
    // load.
    if (instr->rampInfo[index].instrSlot == RR_NO_SLOT) {
        report(progress, user, estimate + 8);
        if ((rc = rr_load_ramp(instr, index)) != 0)
            return rc;
    }
    for (int i = 0; i < cycles; ++i) {
        const double start = mono_seconds();
        report(progress, user, estimate);
        if ((rc = rr_ramp_start_slot(instr, instr->rampInfo[index].instrSlot)) != 0)
            return rc;
        // Waits one second at a time, so an abort is seen within a second and the countdown drops
        // by one each tick. On abort the ramp is ended without settling and the end's result is
        // dropped.
        for (int k = 1; k <= s; ++k) {
            if (qx::host_aborted()) {
                (void)end_ramp(instr, false);
                return ERR_SKYPORT_ABORTED;
            }
            qx::platform::sleep_ms(1000);
            report(progress, user, estimate - k);
        }
        // Any failure returns at once, so cooked is set only when every cycle finished. With
        // cycles of zero or less no cycle runs and cooked is still set.
        if ((rc = end_ramp(instr, true)) != 0)
            return rc;
        cycle = mono_seconds() - start;
        estimate = cycle * (cycles - i - 1);
    }
    instr->pifoc->cooked = 1;
    return 0;
}

} // namespace

int xr_exercise_pifoc(sys_info_t *instr, int cycles, xr_pifoc_progress_fn progress, void *user)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    if (!instr->pifoc)
        return ERR_INVALID_PARAM;
    // A negative index means no such ramp, so the scanner is walked between two fixed levels
    // instead. Both paths read the pifoc record, hence its check above.
    const int index = rr_find_ramp(instr, 0, 0, 25.0, -1, 0.0, 0);
    if (index < 0)
        return exercise_with_levels(instr, cycles, progress, user);
    return exercise_with_ramp(instr, index, cycles, progress, user);
} catch (...) {
    return qx::c_entry_failed();
}

int xr_pifoc_comp_active(const sys_info_t *instr)
try {
    // Yields 1 only for a serial board with the expansion board whose current ramp has a nonzero
    // compFilter. Anything else, including an exception, gives 0.
    if (!instr || !serial_board(instr) || !instr->expansionBd)
        return 0;
    const rr_ramp_info_t *ramp = current_ramp(instr);
    return ramp && ramp->hdr.compFilter != 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

int xr_pifoc_comp_setup(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    const rr_ramp_info_t *ramp = current_ramp(instr);
    // curRampIndex must already select a compensated ramp; xr_pifoc_comp_deglitch sets it before
    // calling.
    if (!ramp || ramp->hdr.compFilter == 0)
        return ERR_INVALID_PARAM;
    // The compensation is loaded even when the leakage measurement failed; the
    // first failure is the result.
    const int leak = xr_update_pifoc_leakage(instr, 1);
    const int load = uz_ramp_comp_load(instr, ramp->instrSlot, &ramp->hdr);
    return leak != 0 ? leak : load;
} catch (...) {
    return qx::c_entry_failed();
}

int xr_get_pifoc_comp_gain(sys_info_t *instr, double *gain)
try {
    // Zeroed first, so every failure path leaves 0 in the caller's variable.
    if (gain)
        *gain = 0;
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    if (!instr->expansionBd || !instr->pifoc || !gain)
        return ERR_INVALID_PARAM;
    if (!instr->rampInfo || instr->numRamps <= 0)
        return ERR_NO_RAMP_INFO;
    const rr_ramp_info_t *ramp = current_ramp(instr);
    if (!ramp || ramp->hdr.adcMid == 0)
        return ERR_INVALID_PARAM;
    // The compensation words are read only after the ramp-done call succeeds.
    int rc = uz_pc_ramp_done(instr);
    int16_t a = 0, b = 0;
    int32_t r[5] = {0, 0, 0, 0, 0};
    if (rc == 0)
        rc = uz_pifoc_comp(instr, &a, &b, r);
    if (rc != 0)
        return rc;
    const int32_t first = r[2], mid = r[3], last = r[4];
    const sb_pifoc_t &p = *instr->pifoc;
    // Gain is (recorded adcMid − recorded leakage) / (measured mid − current leakage). For
    // example, 1000, 100, 950 and 50 give 900/900 = 1.0. A zero divisor yields 9.9999, which
    // exceeds every upper limit below and so is always reported out of range.
    const double divisor = static_cast<double>(mid) - p.leakage;
    const double g =
        divisor == 0 ? 9.9999 : (static_cast<double>(ramp->hdr.adcMid) - ramp->hdr.leakage) / divisor;
    char part[96];
    // a wild value's text is cut at the buffer's end
    (void)std::snprintf(part, sizeof part, "%4.0f %7.4f %7.4f %7.4f %6.4f", ramp->sortKey,
                        pifoc_microamps(first), pifoc_microamps(mid), pifoc_microamps(last), g);
    // Limits depend on grabSkip and on whether 600 or more seconds have passed since the last
    // start. grabSkip below 3 gives [0.8,1.5], or [0.8,1.3] once late. Otherwise the range is
    // [0.2,3.0], or [0.2,2.2] once late.
    const bool late = pifoc_wall_seconds() - pifoc_last_start() >= 600;
    const double low = ramp->hdr.grabSkip < 3 ? 0.8 : 0.2;
    const double high = ramp->hdr.grabSkip < 3 ? (late ? 1.3 : 1.5) : (late ? 2.2 : 3.0);
    // An out-of-range gain is logged with a note and a message, and *gain stays 0.
    if (g < low || g > high) {
        char note[64];
        // the buffer holds the longest text
        (void)std::snprintf(note, sizeof note, "### GAIN IS OUT OF RANGE [%g,%g]\n", low, high);
        (void)pifoc_write_entry(instr, part, note);
        u_msg_sink("xr_get_pifoc_comp_gain: gain = %g is out of range [%g,%g]\n", g, low, high);
        return ERR_PIFOC_GAIN;
    }
    (void)pifoc_write_entry(instr, part, nullptr); // a log failure is reported, not the gain's
    *gain = ramp->hdr.scanCal > 0 ? g / ramp->hdr.scanCal : g;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int xr_pifoc_comp_deglitch(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    if (!instr->pifoc || !instr->expansionBd)
        return ERR_INVALID_PARAM;
    // If no ramp is found, or the one found is uncompensated, the function returns before anything
    // is loaded or played.
    const int index = rr_find_ramp(instr, 0, 0, 10.2, -1, 0.0, 0);
    if (index < 0)
        return ERR_NO_RAMP_INFO;
    rr_ramp_info_t &ramp = instr->rampInfo[index];
    if (ramp.hdr.compFilter == 0)
        return ERR_RAMP_NOT_COMP;
    int rc;
    if (ramp.instrSlot == RR_NO_SLOT && (rc = rr_load_ramp(instr, index)) != 0)
        return rc;
    // Setup and the gain read both work on the current ramp, so the found ramp is made current,
    // and it stays current after return.
    instr->curRampIndex = index;
    if ((rc = xr_pifoc_comp_setup(instr)) != 0 || (rc = rr_ramp_start_slot(instr, ramp.instrSlot)) != 0)
        return rc;
    // The ramp plays for its rounded time with no abort check, then ends without settling. The
    // measured gain is discarded and only the status is returned.
    qx::platform::sleep_ms(1000LL * whole_seconds(ramp.rampTime));
    if ((rc = end_ramp(instr, false)) != 0)
        return rc;
    double gain = 0;
    return xr_get_pifoc_comp_gain(instr, &gain);
} catch (...) {
    return qx::c_entry_failed();
}
