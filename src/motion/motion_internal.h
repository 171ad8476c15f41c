// Internal interfaces of the motion layer: the backend fillers, the seams that later
// subsystems fill, and the configuration reader's entry with an explicit calibration.
#pragma once

#include <cstdint>
#include <string_view>

#include "qx/motion.h"

namespace qx::motion {

// Writes one backend's table into ops: the standard table (backend_std.h) with the
// backend's own operations over it.
using BackendFiller = void (*)(mc_ops_t &ops);

// The serial controller's and the motion library's operations (always built in).
void fill_nova_ops(mc_ops_t &ops);
void fill_ktx_ops(mc_ops_t &ops);
void fill_pmac_ops(mc_ops_t &ops);
// The motion library's description fill and event test (the device event thread's
// poll of a kind-3 controller).
int describe_ktx(sys_info_t *si, mc_info_t *mci);
int poll_ktx(std::int64_t handle, void *context);
// True for a description whose controller mc_close closed and no mc_init opened
// again.
bool closed_by_mc_close(const mc_info_t *mci);
// The motion library (kind 3) and PMAC (kind 2) backends install their fillers here;
// until one does, selecting that kind fails with ERR_MC_NOT_AVAIL.
void set_backend_filler(int kind, BackendFiller fill);
BackendFiller backend_filler(int kind);

// Fills mci from the motion library once its connection is open (kind 3).
using LibraryDescribeFn = int (*)(sys_info_t *si, mc_info_t *mci);
void set_library_describe(LibraryDescribeFn fn);

// The closed-loop operations of CAN amplifier axes, for the backends.
struct ClosedLoopOps {
    int (*init)(mc_info_t *mci, std::uint16_t axis);
    // amplifier ready; reset asks it to clear a fault first
    int (*amplifier_ok)(mc_info_t *mci, std::uint16_t axis, bool reset);
    int (*home_ok)(mc_info_t *mci, std::uint16_t axis, std::uint8_t *ok);
    int (*set_home_ok)(mc_info_t *mci, std::uint16_t axis, std::uint8_t ok);
    int (*enabled)(mc_info_t *mci, std::uint16_t axis, std::uint8_t *on);
    int (*set_enabled)(mc_info_t *mci, std::uint16_t axis, std::uint8_t on);
    int (*amp_fault)(mc_info_t *mci, std::uint16_t axis, std::uint8_t *fault);
};
const ClosedLoopOps &closed_loop();
// The CAN amplifier operations (the default).
ClosedLoopOps can_closed_loop_ops();
void set_closed_loop(const ClosedLoopOps &ops);

// The zero references of the motion commands: mc_set_user_zero and
// mc_set_focus_zero call through here.
struct ZeroOps {
    int (*set_user_zero)(mc_info_t *mci, std::uint16_t axis, float value);
    int (*set_focus_zero)(mc_info_t *mci);
};
void set_zero_ops(const ZeroOps &ops);
// The motion commands' own zero references (the default ZeroOps).
int user_zero_command(mc_info_t *mci, std::uint16_t axis, float value);
int focus_zero_command(mc_info_t *mci);

// The position instrument's reading for the smart Z homing (unit code, reading);
// ERR_NOT_IMPLEMENTED until the position instruments install theirs.
using PositionReadFn = int (*)(sys_info_t *si, int unit, double *reading);
void set_position_read(PositionReadFn fn);
ZeroOps current_zero_ops();

// Registers the controller with the device event thread (type 1, per-kind poll).
int register_controller(mc_info_t *mci);

// The configuration reader against an explicit calibration record (null: a reset
// record's values, no calibration read).
int read_config_file(const char *path, mc_config_t *out, const sys_info_t *cal);
int read_config_text(std::string_view text, mc_config_t *out, const sys_info_t *cal);
// Copies the kept values into mci.
void apply_config(mc_info_t *mci, const mc_config_t &cfg);
// mc_load_config with an explicit calibration record.
int load_config(mc_info_t *mci, const char *path, const sys_info_t *cal);

// True when axis is 0..7 and active.
inline bool axis_active(const mc_info_t *mci, unsigned axis)
{
    return axis < MC_MAX_AXES && mci->axis[axis].active != 0;
}

bool is_rotary_label(char label);

// Counts for value on axis; ERR_MC_RANGE when they do not fit 32 bits.
int checked_counts(mc_info_t *mci, std::uint16_t axis, double value, std::int32_t *counts);
// The counts of a move command's value x on axis (the axis's mode tells absolute from
// relative), through the axis's command compensation table where it has one: an
// absolute target looked up, a relative step as the looked-up end less the looked-up
// start.  ERR_MC_RANGE outside the table or 32 bits.
int move_counts(mc_info_t *mci, std::uint16_t axis, float x, std::int32_t *counts);

// The cached counts after a move command was taken: an absolute move's target, or the
// cache plus a relative move's counts; a cache that is empty or cannot hold the sum
// stays or becomes empty.
void track_move(mc_axis_t &ax, bool absolute, std::int32_t counts);
// A move that ends short of its target (stopped, aborted, at a limit, after an error,
// by the kill switch): the cached counts of axis (MC_ALL_AXES: every axis) no longer
// tell where it is.
void forget_position(mc_info_t *mci, std::uint16_t axis);
// The same for every axis whose move is still outstanding (moved set).
void forget_unfinished_moves(mc_info_t *mci);

} // namespace qx::motion
