// A scripted backend in mc_ops: records the calls it gets and answers from a script,
// for the core's tests that need no controller on a line.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "motion/motion_internal.h"
#include "qx/motion.h"

namespace qx::test {

// Stands in for the controller behind mc_ops: each hook the constructor installs reads its
// scripted answer from the fields below. Most hooks also append a text line such as
// "queue_joystick 2 0" to calls. The status, error and velocity hooks do not.
struct FakeBackend {
    std::vector<std::string> calls;
    // Positions returned by get_ipos, one per axis index 0..7.
    int32_t ipos[8] = {};
    int ipos_result = 0;
    // Index of the axis whose queue_joystick enable or disable (ops 0 and 1) fails; -1 means no
    // axis fails.
    int queue_fail_axis = -1; // queue_joystick of this axis fails
    int execute_result = 0;
    int enable_result = 0;
    int disable_result = 0;
    int report_result = 0;
    // Value home_state writes for each axis; it starts as 1 on all eight axes.
    std::vector<uint16_t> home_found; // per axis
    int home_state_fail_axis = -1;
    uint16_t status[8] = {}, error[8] = {};
    int set_velocity_result = 0;
    uint16_t last_velocity = 0;

    // The hooks are captureless lambdas, so they reach the fake through this single static
    // pointer. Only the most recently constructed fake receives calls.
    static FakeBackend *&current()
    {
        static FakeBackend *f = nullptr;
        return f;
    }

    FakeBackend() : home_found(8, 1)
    {
        current() = this;
        // The backend is reset before the fake's hooks are written into mc_ops.
        mc_reset_backend(nullptr, nullptr);
        mc_ops.get_ipos = [](mc_info_t *, uint16_t axis, int32_t *c) -> int {
            auto &f = *current();
            f.calls.push_back("get_ipos " + std::to_string(axis));
            // A nonzero ipos_result is returned without writing to c.
            if (f.ipos_result)
                return f.ipos_result;
            // For MC_ALL_AXES all eight positions are copied, so the caller needs room for eight
            // int32_t values.
            if (axis == MC_ALL_AXES)
                std::memcpy(c, f.ipos, sizeof f.ipos);
            else
                *c = f.ipos[axis];
            return 0;
        };
        mc_ops.enable_joystick = [](mc_info_t *mci, uint16_t axis) -> int {
            current()->calls.push_back("enable_joystick " + std::to_string(axis));
            // Only a successful all-axes enable changes joy_mask, setting bits 0..5 (63) to match
            // max_axes of 6. A single-axis enable leaves the mask alone.
            if (current()->enable_result == 0 && axis == MC_ALL_AXES)
                mci->joy_mask = 63;
            return current()->enable_result;
        };
        mc_ops.disable_joystick = [](mc_info_t *mci, uint16_t axis) -> int {
            current()->calls.push_back("disable_joystick " + std::to_string(axis));
            if (current()->disable_result == 0 && axis == MC_ALL_AXES)
                mci->joy_mask = 0;
            return current()->disable_result;
        };
        mc_ops.queue_joystick = [](mc_info_t *mci, uint16_t axis, int op) -> int {
            auto &f = *current();
            f.calls.push_back("queue_joystick " + std::to_string(axis) + " " + std::to_string(op));
            // The failing axis fails only ops 0 and 1. Op 2 returns execute_result and never
            // touches joy_mask.
            if (op < 2 && static_cast<int>(axis) == f.queue_fail_axis)
                return ERR_MC_JOYSTICK_ENABLE;
            if (op == 2)
                return f.execute_result;
            // Op 0 sets the axis bit and op 1 clears it. For example, axis 2 with op 0 on a mask
            // of 0 gives 4.
            if (op == 0)
                mci->joy_mask = static_cast<uint8_t>(mci->joy_mask | (1u << axis));
            if (op == 1)
                mci->joy_mask = static_cast<uint8_t>(mci->joy_mask & ~(1u << axis));
            return 0;
        };
        mc_ops.enable_pos_report = [](mc_info_t *mci) -> int {
            current()->calls.push_back("enable_pos_report");
            // report_result is shared by enable and disable. pos_report_on changes only when it is
            // 0.
            if (current()->report_result == 0)
                mci->pos_report_on = 1;
            return current()->report_result;
        };
        mc_ops.disable_pos_report = [](mc_info_t *mci) -> int {
            current()->calls.push_back("disable_pos_report");
            if (current()->report_result == 0)
                mci->pos_report_on = 0;
            return current()->report_result;
        };
        mc_ops.home_state = [](mc_info_t *, uint16_t axis, uint16_t *found) -> int {
            auto &f = *current();
            f.calls.push_back("home_state " + std::to_string(axis));
            // The failing axis returns a timeout and leaves found unwritten.
            if (static_cast<int>(axis) == f.home_state_fail_axis)
                return ERR_MC_RECV_TIMEOUT;
            *found = f.home_found[axis];
            return 0;
        };
        mc_ops.get_status = [](mc_info_t *, uint16_t axis, uint16_t *s) -> int {
            // For a single axis, status[0] is copied whatever the axis number.
            std::memcpy(s, current()->status,
                        axis == MC_ALL_AXES ? sizeof current()->status : sizeof(uint16_t));
            return 0;
        };
        mc_ops.get_error = [](mc_info_t *, uint16_t axis, uint16_t *e) -> int {
            std::memcpy(e, current()->error,
                        axis == MC_ALL_AXES ? sizeof current()->error : sizeof(uint16_t));
            return 0;
        };
        mc_ops.set_velocity = [](mc_info_t *, uint16_t, uint16_t v) -> int {
            // The velocity is stored in last_velocity so tests can check the value passed.
            current()->last_velocity = v;
            return current()->set_velocity_result;
        };
        mc_ops.max_axes = [] { return 6; };
        mc_ops.controller_family = [] { return 1; };
    }
    ~FakeBackend()
    {
        // The backend is reset and current() is cleared, so the installed hooks no longer point at
        // this fake.
        mc_reset_backend(nullptr, nullptr);
        current() = nullptr;
    }
};

// A description with the given active axes (label per index; 0 = inactive).
inline mc_info_t make_info(const char *labels)
{
    mc_info_t mci;
    std::memset(&mci, 0, sizeof mci);
    mci.handle = QX_INVALID_HANDLE;
    // A stack index of -1 marks no joystick or position-report entry.
    mci.joy_stack_index = mci.pos_report_stack_index = -1;
    // Reading stops at the first NUL or after eight characters. A '-' leaves that index zeroed and
    // inactive; for example, "XY-Z" activates axes 0, 1 and 3.
    for (int a = 0; a < 8 && labels[a]; ++a) {
        if (labels[a] == '-')
            continue;
        mc_axis_t &ax = mci.axis[a];
        ax.label = labels[a];
        ax.active = 1;
        ax.steps = 200;
        ax.pitch = 10;
        ax.microsteps = 8;
        ax.mult = 16;
        ax.home = 1;
        // MC_IPOS_EMPTY is stored in place of a position.
        ax.ipos = MC_IPOS_EMPTY;
    }
    uint16_t mc_info_t::*roles[] = {&mc_info_t::x_axis, &mc_info_t::y_axis, &mc_info_t::z_axis,
                                    &mc_info_t::r_axis, &mc_info_t::p_axis, &mc_info_t::t_axis};
    const char role_labels[] = "XYZRPT";
    // Each role field is filled with mc_find_axis's result for its letter, searched among the axes
    // set above.
    for (int i = 0; i < 6; ++i)
        mci.*roles[i] = mc_find_axis(&mci, role_labels[i]);
    return mci;
}

} // namespace qx::test
