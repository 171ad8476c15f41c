// The joystick and position-report save stacks, so that motion commands that switch
// them off can nest and put back what was there before.
#include "motion/motion_internal.h"
#include "platform/c_entry.h"

namespace {

// Grows storage by 10 entries when index + 1 does not fit; the first allocation is
// silent.
int grow(uint8_t *&storage, int index, int &size, const char *op)
{
    // Slot index + 1 receives the next push. From an empty stack (index -1, size 0) the test 0 < 0
    // fails and 10 slots are made. With size 10, index 8 still fits (9 < 10), and index 9 grows
    // the stack to 20. On allocation failure storage and size keep their old values.
    if (index + 1 < size)
        return 0;
    const bool existed = storage != nullptr;
    const int new_size = size + 10;
    void *p = u_realloc_hook(storage, static_cast<size_t>(new_size));
    if (!p)
        return ERR_NO_MEM;
    storage = static_cast<uint8_t *>(p);
    size = new_size;
    if (existed)
        u_msg_sink("%s: stack size has increased to %d\n", op, new_size);
    return 0;
}

// Moves the joysticks from mask from to mask to.
int switch_joysticks(mc_info_t *mci, uint8_t from, uint8_t to, const char *op)
{
    // Equal masks need no call. Masks 0 and 63 use the single all-axes calls. Any other mask is
    // applied axis by axis through the joystick queue.
    if (to == from)
        return 0;
    if (to == 0)
        return mc_ops.disable_joystick(mci, MC_ALL_AXES);
    if (to == 63)
        return mc_ops.enable_joystick(mci, MC_ALL_AXES);
    int rc = 0;
    for (uint16_t n = 0; n < 8 && rc == 0; ++n) {
        const uint8_t bit = static_cast<uint8_t>(1u << n);
        if ((to & bit) == (from & bit))
            continue;
        // Only axes whose bit differs between the masks are queued: with 0 where the bit is set in
        // to, and with 1 where it is clear. From 0b000011 to 0b000101, axis 1 is queued with 1 and
        // axis 2 with 0. The loop stops at the first failure.
        rc = mc_ops.queue_joystick(mci, n, (to & bit) ? 0 : 1);
        if (rc != 0)
            u_msg_sink("%s: error queuing joysticks, axis %d\n", op, n);
    }
    if (rc == 0) {
        // Mode 2 executes the queued changes. After any failure, mode 3 clears the queue. A
        // failing clear is only logged, and the first error is the one returned.
        rc = mc_ops.queue_joystick(mci, 0, 2);
        if (rc != 0)
            u_msg_sink("%s: error executing queue_joystick\n", op);
    }
    if (rc != 0) {
        u_msg_sink("%s() failed - %s\n", op, u_error_name(rc));
        if (int c = mc_ops.queue_joystick(mci, 0, 3); c != 0)
            u_msg_sink("%s() failed clearing joystick queue - %s\n", op, u_error_name(c));
        return rc;
    }
    return 0;
}

// Pops the top of a stack into *saved: false with the answer in *rc where there is
// nothing to pop (an empty stack: 0; an index past its size: ERR_INTERNAL_QX; no
// storage, named storage in the message: 0).
bool pop(const uint8_t *stack, int &index, int size, const char *op, const char *storage, uint8_t *saved,
         int *rc)
{
    *rc = 0;
    // A negative index means an empty stack. The case is logged, answered with 0, and nothing
    // changes.
    if (index < 0) {
        u_msg_sink("%s: invalid stack index %d\n", op, index);
        return false;
    }
    if (index >= size) {
        u_msg_sink("%s: stack index %d >= stack size %d\n", op, index, size);
        *rc = ERR_INTERNAL_QX;
        return false;
    }
    if (!stack) {
        u_msg_sink("%s: %s is NULL\n", op, storage);
        return false;
    }
    *saved = stack[index];
    index = index - 1; // a failed switch still pops
    return true;
}

// A failure of the all-axes switches has no queue to clear.
int switch_and_report(mc_info_t *mci, uint8_t from, uint8_t to, const char *op)
{
    // switch_joysticks already logs its failures on the queued path, so this function logs only
    // failures of the all-axes calls.
    const bool queued = to != from && to != 0 && to != 63;
    int rc = switch_joysticks(mci, from, to, op);
    if (rc != 0 && !queued)
        u_msg_sink("%s() failed - %s\n", op, u_error_name(rc));
    return rc;
}

} // namespace

extern "C" {

int mc_push_joystick(mc_info_t *mci, uint8_t mask)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    const uint8_t saved = mci->joy_mask;
    // An index below -1 is reset to empty, and the call returns 0 without switching or pushing.
    if (mci->joy_stack_index < -1) {
        u_msg_sink("mc_push_joystick: invalid stack index %d\n", mci->joy_stack_index);
        mci->joy_stack_index = -1;
        return 0;
    }
    if (int rc = grow(mci->joystick_stack, mci->joy_stack_index, mci->joy_stack_size, "mc_push_joystick");
        rc != 0) {
        u_msg_sink("mc_push_joystick() failed - %s\n", u_error_name(rc));
        return rc;
    }
    // The stack grows before the switch, and the old mask is stored only after a successful
    // switch, so a failed push leaves the stack depth unchanged.
    if (int rc = switch_and_report(mci, saved, mask, "mc_push_joystick"); rc != 0)
        return rc;
    mci->joystick_stack[++mci->joy_stack_index] = saved;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_pop_joystick(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    uint8_t saved = 0;
    int rc = 0;
    if (!pop(mci->joystick_stack, mci->joy_stack_index, mci->joy_stack_size, "mc_pop_joystick",
             "joystick_stack", &saved, &rc))
        return rc;
    // The entry has already been popped when the switch runs, and the current joy_mask serves as
    // the from mask.
    return switch_and_report(mci, mci->joy_mask, saved, "mc_pop_joystick");
} catch (...) {
    return qx::c_entry_failed();
}

int mc_push_pos_report(mc_info_t *mci, uint8_t on)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    const uint8_t saved = mci->pos_report_on;
    // Unlike mc_push_joystick, this function resets a bad index and then carries on with the push.
    if (mci->pos_report_stack_index < -1) {
        u_msg_sink("mc_push_pos_report: invalid stack index %d\n", mci->pos_report_stack_index);
        mci->pos_report_stack_index = -1;
    }
    if (int rc = grow(mci->pos_report_stack, mci->pos_report_stack_index, mci->pos_report_stack_size,
                      "mc_push_pos_report");
        rc != 0)
        return rc;
    // Any nonzero on enables reporting. Growth and switch failures return without a message from
    // here, and the saved flag is pushed only after success.
    if (int rc = on ? mc_ops.enable_pos_report(mci) : mc_ops.disable_pos_report(mci); rc != 0)
        return rc;
    mci->pos_report_stack[++mci->pos_report_stack_index] = saved;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_pop_pos_report(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    uint8_t saved = 0;
    int rc = 0;
    if (!pop(mci->pos_report_stack, mci->pos_report_stack_index, mci->pos_report_stack_size,
             "mc_pop_pos_report", "stack", &saved, &rc))
        return rc;
    // Any nonzero saved value enables reporting.
    return saved ? mc_ops.enable_pos_report(mci) : mc_ops.disable_pos_report(mci);
} catch (...) {
    return qx::c_entry_failed();
}

void mc_get_joystick_states(mc_info_t *mci, char states[8])
try {
    if (!mci || !states)
        return;
    for (int a = 0; a < MC_MAX_AXES; ++a)
        states[a] = static_cast<char>(mci->axis[a].joy_on);
} catch (...) {
    qx::c_entry_failed();
}

int mc_restore_joystick(mc_info_t *mci, const char states[8])
try {
    if (!mci || !states)
        return ERR_INVALID_PARAM;
    // The single all-axes enable is used only when every entry is nonzero.
    bool all = true;
    for (int a = 0; a < MC_MAX_AXES; ++a)
        all = all && states[a] != 0;
    if (all)
        return mc_ops.enable_joystick(mci, MC_ALL_AXES);
    // Otherwise at most MC_MAX_AXES axes, further limited by max_axes, are queued on. Zero entries
    // are not queued, so those axes are left as they are rather than switched off.
    int n = mc_ops.max_axes();
    n = n > MC_MAX_AXES ? MC_MAX_AXES : n;
    int rc = 0;
    for (int j = 0; j < n && rc == 0; ++j) {
        if (!states[j])
            continue;
        rc = mc_ops.queue_joystick(mci, static_cast<uint16_t>(j), 0);
        if (rc != 0)
            u_msg_sink("mc_restore_joystick: error queuing joysticks, axis %d\n", j);
    }
    if (rc == 0) {
        rc = mc_ops.queue_joystick(mci, 0, 2);
        if (rc != 0)
            u_msg_sink("mc_restore_joystick: error executing queue_joystick\n");
    }
    if (rc != 0) {
        u_msg_sink("mc_restore_joystick() failed - %s\n", u_error_name(rc));
        if (int c = mc_ops.queue_joystick(mci, 0, 3); c != 0)
            u_msg_sink("mc_restore_joystick() failed clearing joystick queue - %s\n", u_error_name(c));
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_joystick_all_off(mc_info_t *mci)
try {
    // Answers 1 (all off) for a null mci or when no active axis has its joystick on, and 0
    // otherwise. Inactive axes are ignored, and an exception gives 0.
    if (!mci)
        return 1;
    for (int a = 0; a < MC_MAX_AXES; ++a)
        if (mci->axis[a].active && mci->axis[a].joy_on)
            return 0;
    return 1;
} catch (...) {
    return qx::c_entry_failed(0);
}

} // extern "C"
