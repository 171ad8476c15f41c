// The serial controller backend's helpers shared by its files, and the operations
// one file gives another.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "motion/motion_internal.h"
#include "platform/clock.h"
#include "qx/serial.h"

namespace qx::motion::nova_ops {

constexpr int kWireAll = 6;

// When position reports were last switched on, per description (monotonic ms).
inline std::unordered_map<const mc_info_t *, long long> report_start;

inline int fail(const char *format, int rc)
{
    if (rc != 0)
        u_msg_sink(format, u_error_name(rc));
    return rc;
}

inline int send_fmt(mc_info_t *mci, const char *format, ...) QX_PRINTF(2, 3);
inline int send_fmt(mc_info_t *mci, const char *format, ...)
{
    char text[MC_NOVA_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof text) - 1)
        return ERR_INVALID_PARAM;
    return mc_nova_send(mci, text);
}

inline int read_reply(mc_info_t *mci, const char *code, char *line)
{
    int length = MC_NOVA_LINE_MAX + 1;
    char c[3] = {code[0], code[1], 0};
    return mc_nova_recv(mci, line, &length, 1, c, &mci->state);
}

// Axis 0..6 or 8 (all); the wire number, or -1.
inline int wire_axis(uint16_t axis)
{
    if (axis == MC_ALL_AXES)
        return kWireAll;
    return axis <= kWireAll ? axis : -1;
}

inline int single_axis(mc_info_t *mci, uint16_t axis)
{
    if (axis > 5)
        return ERR_MC_INVALID_AXIS;
    return mci->axis[axis].active ? 0 : ERR_MC_AXIS_INACTIVE;
}

inline int sleep_ms(long long ms)
{
    qx::platform::sleep_ms(ms);
    return 0;
}

// backend_nova.cpp: settings, status, events, external closed loop, port
int set_mode(mc_info_t *mci, uint16_t axis, uint16_t m);
int get_status(mc_info_t *mci, uint16_t axis, uint16_t *s);
int get_error(mc_info_t *mci, uint16_t axis, uint16_t *e);

// backend_nova_joystick.cpp: joystick and position reports
int enable_joystick(mc_info_t *mci, uint16_t axis);
int disable_joystick(mc_info_t *mci, uint16_t axis);
int queue_joystick(mc_info_t *mci, uint16_t axis, int op);
int enable_pos_report(mc_info_t *mci);
int disable_pos_report(mc_info_t *mci);
int axis_pos_report(mc_info_t *mci, uint16_t axis, uint8_t on);

// backend_nova_moves.cpp: moves, stops and homing
int move(mc_info_t *mci, uint16_t axis, float x);
int stop(mc_info_t *mci, uint16_t axis);
int find_home(mc_info_t *mci, uint16_t axis);
int z_home(mc_info_t *mci, int system_number);
int home_multiple_axes(mc_info_t *mci, uint16_t *axes, int count, int system_number);

} // namespace qx::motion::nova_ops
