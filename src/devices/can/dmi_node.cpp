// The interferometer board on the CAN bus (node 48): status, home required, reset.
#include <cstring>

#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/can_nodes.h"
#include "qx/common.h"

namespace {

// Both status readers read this index as one 32-bit word; the reset polls bit 0 of the byte at
// kBusy.
constexpr uint16_t kStatus = 0x1002;
constexpr uint16_t kCommand = 0x2100;
constexpr uint16_t kBusy = 0x2000;
constexpr int kResetPolls = 10;

// Commands are one 16-bit word at index 0x2100 sub 0; the reset sends 0x8000, the home-required
// clear 0x0040.
int write_command(uint16_t value, const char *caller)
{
    return can_sdo_write2(CAN_DMI_NODE, kCommand, 0, &value, sizeof value, 1, ERR_CAN_SDO_DMI_ERROR, caller);
}

} // namespace

extern "C" {

int can_dmi_read_all_status(uint32_t *status)
try {
    if (!status)
        return ERR_INVALID_PARAM;
    *status = 0;
    // The output was zeroed first, so a failed read leaves 0.
    uint32_t v = 0;
    if (int rc = can_sdo_read2(CAN_DMI_NODE, kStatus, 0, &v, sizeof v, 1, ERR_CAN_SDO_DMI_ERROR,
                               "can_dmi_read_all_status"))
        return rc;
    *status = v;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int can_dmi_home_required(uint8_t *required)
try {
    if (!required)
        return ERR_INVALID_PARAM;
    *required = 1;
    // *required was preset to 1, so a failed read reports that homing is required.
    uint32_t v = 0;
    if (int rc = can_sdo_read2(CAN_DMI_NODE, kStatus, 0, &v, sizeof v, 1, ERR_CAN_SDO_DMI_ERROR,
                               "can_dmi_home_required"))
        return rc;
    *required = (v & CAN_DMI_STATUS_HOME_REQUIRED) ? 1 : 0;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int can_dmi_reset_home_required(void)
try {
    return write_command(0x0040, "can_dmi_reset_home_required");
} catch (...) {
    return qx::c_entry_failed();
}

int can_dmi_reset(void)
try {
    if (int rc = write_command(0x8000, "can_dmi_reset"))
        return rc;
    // Up to ten polls 50 ms apart, about half a second: the first read failure or a clear busy bit
    // returns at once with that read's code.
    int polls = 0;
    for (; polls < kResetPolls; ++polls) {
        qx::platform::sleep_ms(50);
        uint8_t busy = 0;
        int rc = can_sdo_read2(CAN_DMI_NODE, kBusy, 0, &busy, sizeof busy, 1, ERR_CAN_SDO_DMI_ERROR,
                               "can_dmi_reset");
        if (rc != 0 || !(busy & 1))
            return rc;
    }
    // Reached only when all ten polls saw the busy bit; logged with the local time, then
    // ERR_HW_FAIL.
    char now[QX_TIME_TEXT_SIZE];
    u_local_time_text(now);
    u_msg_sink("%s %s: not ready after %d iterations\n", now, "can_dmi_reset", polls);
    return ERR_HW_FAIL;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
