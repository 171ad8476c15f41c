// Light level control over whatever carries the light: the instrument board, the
// Tundra board, the CAN LED node or ND wheel, or the acquisition path of type 21.
// Levels, previous levels and modes are kept per light source in the record.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "calibration/cal_read_state.h"
#include "common/host_hooks.h"
#include "devices/can/can_sync.h"
#include "light/light_paths.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/can.h"
#include "qx/can_agc.h"
#include "qx/can_nodes.h"
#include "qx/common.h"
#include "qx/serial.h"

using qx::light::light_paths;

namespace {

// The board type SB_BD_NOTNEEDED drives light only on this system type; on any other system type,
// writes and reads there return ERR_WRONG_SYSTEM_TYPE.
constexpr int acq_light_system = 21; // the system type whose light goes through acquisition

struct Range {
    int min;
    int max;
};

// An out-of-range llcSource is pulled to the nearest valid source (-1 gives 0), so every
// per-source array index taken from it stays in bounds.
int source(const sys_info_t *i)
{
    return std::clamp(i->llcSource, 0, SB_NUM_LIGHT_SOURCES - 1);
}

// llcRange holds a min/max pair per source at 2s and 2s+1. A max below the min is raised to the
// min, so the range collapses to one level: lo 100 and hi 50 give {100,100}, and the percent
// functions then report 0.
Range range(const sys_info_t *i)
{
    const auto s = static_cast<std::size_t>(source(i));
    const int lo = i->llcRange[2 * s];
    const int hi = i->llcRange[2 * s + 1];
    return {lo, std::max(lo, hi)};
}

bool has_ndw(const sys_info_t *i)
{
    return qx::light::nd_wheel_system(i) && i->useNode[SB_NODE_FOCUS_NDW] != 0;
}

// Only these instruments accept modes 1 and 2 in ac_llc_mode; any other instrument returns 0 there
// without acting.
bool has_auto(const sys_info_t *i)
{
    return i->instrBdType == SB_BD_TVR || qx::light::nd_wheel_system(i);
}

// A path whose layer has not installed its operation cannot be driven.
template <typename Fn, typename... Args> int call(Fn fn, Args... args)
{
    // A null table entry yields ERR_HW_FAIL instead of a call through a null pointer.
    return fn ? fn(args...) : ERR_HW_FAIL;
}

// Returns a reference into the record, so callers set the current source's mode by assigning to
// it.
int &mode_of(sys_info_t *i)
{
    return i->llcMode[source(i)];
}

// Keeps the old level as the previous one, so that ac_llc_restore can go back to it.
void make_current(sys_info_t *i, int level)
{
    const int s = source(i);
    i->llcPrevLevel[s] = i->llcLevel[s];
    i->llcLevel[s] = static_cast<uint16_t>(level);
}

// Returns -1 only for an XRTV board with a nonzero source, which ac_llc_set_level treats as
// success without touching the record. On a TVR board in an automatic mode, the level goes through
// uz_write_llcMode with mode 0, which leaves automatic mode. On a CAN ND wheel, the AGC is stopped
// first so that its thread does not overwrite the level. An ND wheel system without the wheel node
// writes nothing and returns 0.
int write_level(sys_info_t *i, int level, const char *op)
{
    switch (i->instrBdType) {
    case SB_BD_XRTV:
        if (source(i) != 0)
            return -1; // only the first source is on this board
        return uz_llc_set(i, level);
    case SB_BD_JIF:
    case SB_BD_FTP:
        return uz_llc_set(i, level);
    case SB_BD_TVR:
        return mode_of(i) != 0 ? uz_write_llcMode(i, 0, level) : uz_llc_set(i, level);
    case SB_BD_TUNDRA:
        return call(light_paths().tundra_llc_write, i, level);
    case SB_BD_CAN:
        if (has_ndw(i)) {
            int rc = can_agc_stop(i);
            return rc != 0 ? rc : can_write_ndw_llcLevel(i, level, 1);
        }
        if (qx::light::nd_wheel_system(i))
            return 0;
        return can_write_llc(i, level, 1);
    case SB_BD_NOTNEEDED:
        if (i->sysType != acq_light_system)
            return ERR_WRONG_SYSTEM_TYPE;
        return call(light_paths().acq_llc_write, i, level);
    default:
        return qx::cal::report_no_calibration(i, op, ERR_WRONG_INSTR_BOARD);
    }
}

// The output is zeroed first, so a failing path leaves 0. An ND wheel system without the wheel
// node has no hardware to ask, so it reports the record's level.
int read_hw_level(sys_info_t *i, int *level, const char *op)
{
    *level = 0;
    switch (i->instrBdType) {
    case SB_BD_XRTV:
    case SB_BD_JIF:
    case SB_BD_FTP:
    case SB_BD_TVR:
        return uz_llc_read(i, level);
    case SB_BD_TUNDRA:
        return call(light_paths().tundra_llc_read, i, level);
    case SB_BD_CAN:
        if (has_ndw(i))
            return can_read_ndw_llcLevel(i, level, 1);
        if (qx::light::nd_wheel_system(i)) {
            *level = i->llcLevel[source(i)];
            return 0;
        }
        return can_read_llc(i, level, 1);
    case SB_BD_NOTNEEDED:
        if (i->sysType != acq_light_system)
            return ERR_WRONG_SYSTEM_TYPE;
        return call(light_paths().acq_llc_read, i, level);
    default:
        return qx::cal::report_no_calibration(i, op, ERR_WRONG_INSTR_BOARD);
    }
}

// The host gets an idle call after each sleep, so polling does not hold it up.
void pause_ms(long long ms)
{
    qx::platform::sleep_ms(ms);
    qx::host_idle();
}

// Polls up to 80 times at 250 ms, about 20 s in all. In an automatic mode, the light has settled
// once two successive reads differ by less than 3 (1000 then 1002 ends the wait). Mode 1 first
// takes a fresh hardware reading as its reference; other automatic modes start from the record's
// level. Mode 0 asks the board's stable flag instead.
int wait_board(sys_info_t *i)
{
    const int mode = mode_of(i);
    int reference = i->llcLevel[source(i)];
    if (mode == 1) {
        pause_ms(250);
        int rc = read_hw_level(i, &reference, "ac_llc_wait");
        if (rc != 0)
            return rc;
    }
    for (int pass = 0; pass < 80; ++pass) {
        pause_ms(250);
        if (mode != 0) {
            int level = 0;
            int rc = read_hw_level(i, &level, "ac_llc_wait");
            if (rc != 0)
                return rc;
            if (std::abs(level - reference) < 3)
                return 0;
            reference = level;
        } else {
            uint8_t stable = 0;
            int rc = uz_llc_stable(i, &stable);
            if (rc != 0) {
                u_msg_sink("ac_llc_wait: uz_llc_stable failed\n");
                return rc;
            }
            if (stable)
                return 0;
        }
    }
    u_msg_sink("ac_llc_wait: LLC unstable\n");
    return ERR_HW_FAIL;
}

} // namespace

namespace qx::light {

bool nd_wheel_system(const sys_info_t *si)
{
    if (si == nullptr || si->instrBdType != SB_BD_CAN)
        return false;
    switch (si->sysType) {
    case SB_SYS_TVRCAN:
    case SB_SYS_ARDENPH:
    case SB_SYS_OPTCAN:
    case SB_SYS_KST_CAN:
    case SB_SYS_WSTVRCAN:
    case SB_SYS_JIF_CAN:
        return true;
    default:
        return false;
    }
}

// The ND wheel reports its stop through the "CAN_NDWHEEL_STOPPED" event, set by the
// PDO decoder, so CAN events are processed between the slices of the wait.
int ndwheel_wait(sys_info_t *si, ManualEvent *stop)
{
    // Without the stopped event there is nothing to watch, so a fixed 1.3 s is waited; a set stop
    // event ends it sooner, still returning 0.
    auto ev = qx::can::ndwheel_stopped_event();
    if (!ev) {
        if (stop)
            stop->wait_ms(1300);
        else
            qx::platform::sleep_ms(1300);
        return 0;
    }
    // 300 slices of 10 ms give the 3 s limit. wait_any returns the index of a set event, so either
    // the wheel stopping or the stop event returns 0. CAN events are processed between slices so
    // that the decoder can set the wheel event.
    for (int slice = 0; slice < 300; ++slice) {
        const int which = stop ? ManualEvent::wait_any({ev.get(), stop}, 10) : (ev->wait_ms(10) ? 0 : -1);
        if (which >= 0)
            return 0;
        (void)can_process_events(si);
    }
    // The event may have been set by the last round of event processing, after the final slice's
    // wait.
    return ev->is_set() ? 0 : ERR_HW_FAIL;
}

} // namespace qx::light

// The level is clamped into the source's range first: with range 0..4095, a level of 5000 becomes
// 4095. Success forces manual mode and shifts the old level into the previous level.
int ac_llc_set_level(sys_info_t *instr, int level)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    const Range r = range(instr);
    level = std::clamp(level, r.min, r.max);
    int rc = write_level(instr, level, "ac_llc_set_level");
    // The XRTV secondary-source case: success is reported, but the record is left as it was.
    if (rc < 0)
        return 0;
    if (rc != 0)
        return rc;
    mode_of(instr) = 0;
    make_current(instr, level);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Reports the level cached in the record; no hardware is read.
int ac_llc_get_level(sys_info_t *instr, int *level)
try {
    if (!instr || !level)
        return ERR_INVALID_PARAM;
    *level = instr->llcLevel[source(instr)];
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// The hardware value is stored into the record, clamped to 0..65535, but the previous level is
// left unchanged.
int ac_llc_read_level(sys_info_t *instr, int *level)
try {
    if (!instr || !level)
        return ERR_INVALID_PARAM;
    int rc = read_hw_level(instr, level, "ac_llc_read_level");
    if (rc != 0) {
        *level = 0;
        return rc;
    }
    instr->llcLevel[source(instr)] = static_cast<uint16_t>(std::clamp(*level, 0, 65535));
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int ac_llc_mode(sys_info_t *instr, int mode)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    // This check comes before the mode range check, so a bad mode such as 5 returns 0 on an
    // instrument without automatic control but ERR_INVALID_PARAM on one with it.
    if (mode != 0 && !has_auto(instr))
        return 0;
    if (mode < 0 || mode > 2)
        return ERR_INVALID_PARAM;
    int level = 0;
    // Going manual keeps the level the hardware is at now; the automatic modes record the target
    // as the level.
    if (mode == 0) {
        int rc = ac_llc_read_level(instr, &level);
        if (rc != 0)
            return rc;
    } else {
        level = instr->llcTarget;
    }
    // ND wheel systems restart their AGC in the new mode; mode 0 only stops it.
    if (instr->instrBdType == SB_BD_TVR || instr->instrBdType == SB_BD_XRTV) {
        int rc = uz_write_llcMode(instr, static_cast<uint8_t>(mode), level);
        if (rc != 0) {
            u_msg_sink("ac_llc_mode: uz_write_llcMode failed\n");
            return rc;
        }
    } else if (has_ndw(instr)) {
        int rc = can_agc_stop(instr);
        if (rc == 0 && mode != 0)
            rc = can_agc_start(instr, mode);
        if (rc != 0)
            return rc;
    }
    mode_of(instr) = mode;
    make_current(instr, level);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int ac_llc_read_mode(sys_info_t *instr, int *level, int *mode)
try {
    if (!instr || !level || !mode)
        return ERR_INVALID_PARAM;
    *mode = 0;
    int rc = ac_llc_read_level(instr, level);
    if (rc != 0)
        return rc;
    // Boards other than TVR and ND wheel systems always report mode 0.
    if (instr->instrBdType == SB_BD_TVR) {
        uint8_t m = 0;
        rc = uz_read_llcMode(instr, &m);
        if (rc != 0)
            return rc;
        *mode = m;
    } else if (qx::light::nd_wheel_system(instr)) {
        *mode = can_agc_mode();
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// The percentage runs opposite to the counts: the range max is 0% and the min is 100%. With range
// 0..1000 and level 250, this gives 75%.
int ac_llc_get_percent(sys_info_t *instr, float *percent)
try {
    if (!instr || !percent)
        return ERR_INVALID_PARAM;
    const Range r = range(instr);
    *percent = r.max == r.min ? 0.0f
                              : static_cast<float>(100.0 * (r.max - instr->llcLevel[source(instr)]) /
                                                   static_cast<double>(r.max - r.min));
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int ac_llc_set_percent(sys_info_t *instr, float percent, int absolute)
try {
    if (!instr || std::isnan(percent))
        return ERR_INVALID_PARAM;
    // Relative mode adds to the current percentage: 75% plus 10 gives 85%, which on range 0..1000
    // gives level 1000 - 850 = 150.
    double p = percent;
    if (!absolute) {
        float now = 0;
        ac_llc_get_percent(instr, &now);
        p += now;
    }
    p = std::clamp(p, 0.0, 100.0);
    const Range r = range(instr);
    const int level = r.max - static_cast<int>(std::lround(p * (r.max - r.min) / 100.0));
    return ac_llc_set_level(instr, level);
} catch (...) {
    return qx::c_entry_failed();
}

// ac_llc_set_level overwrites the previous level with the current one, so two restores in a row
// swap between the two latest levels.
int ac_llc_restore(sys_info_t *instr)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    return ac_llc_set_level(instr, instr->llcPrevLevel[source(instr)]);
} catch (...) {
    return qx::c_entry_failed();
}

int ac_llc_wait(sys_info_t *instr)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    const int mode = mode_of(instr);
    // Each board has its own settle time. CAN ND wheels wait for the wheel's stop with no stop
    // event, and the TVR and JIF boards poll through wait_board.
    switch (instr->instrBdType) {
    case SB_BD_CAN:
        if (qx::light::nd_wheel_system(instr))
            return qx::light::ndwheel_wait(instr, nullptr);
        qx::platform::sleep_ms(250);
        return 0;
    case SB_BD_XRTV:
        if (mode == 1)
            return ERR_INVALID_PARAM;
        qx::platform::sleep_ms(700);
        return 0;
    case SB_BD_TUNDRA:
    case SB_BD_NOTNEEDED:
        if (mode != 0)
            return ERR_INVALID_PARAM;
        if (instr->sysType == acq_light_system) {
            // On this system type, only camera types 17 and 18 get a delay; the others return at
            // once.
            if (instr->cameraType == 17 || instr->cameraType == 18)
                qx::platform::sleep_ms(200);
        } else {
            qx::platform::sleep_ms(50);
        }
        return 0;
    case SB_BD_FTP:
        if (mode != 0)
            return ERR_INVALID_PARAM;
        qx::platform::sleep_ms(1000);
        return 0;
    case SB_BD_TVR:
    case SB_BD_JIF:
        return wait_board(instr);
    default:
        return qx::cal::report_no_calibration(instr, "ac_llc_wait", ERR_WRONG_INSTR_BOARD);
    }
} catch (...) {
    return qx::c_entry_failed();
}

int ac_llc_set_level_wait(sys_info_t *instr, int level)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    const Range r = range(instr);
    const int b = instr->instrBdType;
    // A write that would change nothing is skipped, except on TVR, JIF and CAN boards, which
    // always write and wait.
    if (std::clamp(level, r.min, r.max) == instr->llcLevel[source(instr)] && b != SB_BD_TVR &&
        b != SB_BD_JIF && b != SB_BD_CAN)
        return 0;
    int rc = ac_llc_set_level(instr, level);
    return rc != 0 ? rc : ac_llc_wait(instr);
} catch (...) {
    return qx::c_entry_failed();
}

// Maps value linearly from [lo,hi] onto the count range, clamping values outside it. With range
// 0..4095, lo 0 and hi 100, a value of 50 gives 2047.5, which rounds to 2048. An empty interval
// (hi equal to lo) gives the minimum.
int ac_llc_value_to_counts(sys_info_t *instr, double value, double lo, double hi, int *counts)
try {
    if (!instr || !counts || std::isnan(value) || !(lo <= hi))
        return ERR_INVALID_PARAM;
    const Range r = range(instr);
    if (hi == lo) {
        *counts = r.min;
        return 0;
    }
    const double v = std::clamp(value, lo, hi);
    const double c = (r.max - r.min) * (v - lo) / (hi - lo) + r.min;
    *counts = std::clamp(static_cast<int>(std::lround(c)), r.min, r.max);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// The inverse of ac_llc_value_to_counts: with the same range and interval, 2048 counts give about
// 50.01. A range of one level gives lo.
int ac_llc_counts_to_value(sys_info_t *instr, int counts, double lo, double hi, double *value)
try {
    if (!instr || !value || !(lo <= hi))
        return ERR_INVALID_PARAM;
    const Range r = range(instr);
    if (r.max == r.min) {
        *value = lo;
        return 0;
    }
    const int c = std::clamp(counts, r.min, r.max);
    *value = std::clamp((hi - lo) * (c - r.min) / static_cast<double>(r.max - r.min) + lo, lo, hi);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

double ac_llc_percent_per_count(sys_info_t *instr)
try {
    if (!instr)
        return 0;
    const Range r = range(instr);
    // With range 0..1000, this gives 0.1 percent per count; a one-level range gives 0.
    return r.max == r.min ? 0.0 : 100.0 / (r.max - r.min);
} catch (...) {
    return qx::c_entry_failed(0.0);
}

double ac_llc_step(int sysType, int coarse)
try {
    // The listed Lyra system types use finer steps in both coarse and fine mode than every other
    // system type.
    switch (sysType) {
    case SB_SYS_LYRA60:
    case SB_SYS_LYRA6S:
    case SB_SYS_LYRA6P:
    case SB_SYS_LYRA70:
    case SB_SYS_LYRA7S:
    case SB_SYS_LYRA7P:
        return coarse ? 0.5 : 0.01;
    default:
        return coarse ? 1.0 : 0.2;
    }
} catch (...) {
    return qx::c_entry_failed(0.0);
}
