// The motion library backend's helpers shared by its files, and the operations one
// file gives another.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "motion/motion_internal.h"
#include "motion/mwi_library.h"

namespace qx::motion::ktx_ops {

using qx::motion::mwi::fn;

constexpr int kLibraryAxes = 6;
constexpr int kCanBoard = 8;
constexpr double kNoPosition = std::numeric_limits<double>::max();

// When position reports were last switched on, per description (monotonic ms).
inline std::unordered_map<const mc_info_t *, long long> report_start;

inline void *lib_handle(const mc_info_t *mci)
{
    return reinterpret_cast<void *>(mci->handle); // NOLINT(performance-no-int-to-ptr): kept as a number
}

// The library's own text for its last failure ("" when it gives none).
inline const char *lib_text(const mc_info_t *mci)
{
    const char *t = fn().GetErrorString ? fn().GetErrorString(lib_handle(mci)) : nullptr;
    return t ? t : "";
}

inline int fail(const mc_info_t *mci, const char *op, int rc)
{
    if (rc != 0)
        u_msg_sink("%s failed: %s; %s\n", op, u_error_name(rc), mci ? lib_text(mci) : "");
    return rc;
}

// The state check, and a library to call.
inline int check(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!fn().OpenComm || mci->handle == QX_INVALID_HANDLE))
        rc = ERR_MC_NOT_AVAIL;
    return rc;
}

inline bool has_node(const mc_axis_t &ax)
{
    return ax.motor_num > 0;
}

// Axis 0..6 or 8 (all).
inline bool axis_or_all(uint16_t axis)
{
    return axis <= 6 || axis == MC_ALL_AXES;
}

inline int abort_requested()
{
    return u_host_hooks.abortHook && u_host_hooks.abortHook(0) != 0;
}

// The library's position reader: the commanded position where it has one.
inline int read_position(mc_info_t *mci, int axis, double *c)
{
    auto reader = fn().GetCommandedPosition ? fn().GetCommandedPosition : fn().GetPosition;
    return mc_mwi_error(reader(lib_handle(mci), axis, c));
}

// Counts from a library position, cut toward zero: none for "no position", NaN or a
// value whose whole counts do not fit 32 bits.
inline bool position_counts(double c, int32_t *counts)
{
    if (!std::isfinite(c) || c == kNoPosition || c <= -2147483649.0 || c >= 2147483648.0)
        return false;
    *counts = static_cast<int32_t>(c);
    return true;
}

// backend_ktx_joystick.cpp: joystick and position reports
int enable_joystick(mc_info_t *mci, uint16_t axis);
int disable_joystick(mc_info_t *mci, uint16_t axis);
int queue_joystick(mc_info_t *mci, uint16_t axis, int op);
int enable_pos_report(mc_info_t *mci);
int disable_pos_report(mc_info_t *mci);
int axis_pos_report(mc_info_t *mci, uint16_t axis, uint8_t on);

// backend_ktx_moves.cpp: moves, stops and homing
int move(mc_info_t *mci, uint16_t axis, float x);
int stop(mc_info_t *mci, uint16_t axis);
int home_multiple_axes(mc_info_t *mci, uint16_t *axes, int count, int);
int z_home(mc_info_t *mci, int system_number);
int find_home(mc_info_t *mci, uint16_t axis);

// backend_ktx_comm.cpp: open and close
int close_comm(sys_info_t *si, mc_info_t *mci);
int open_comm(sys_info_t *si, const char *name, uint8_t flag1, uint8_t);
int clear_comm(qx_handle_t);

} // namespace qx::motion::ktx_ops
