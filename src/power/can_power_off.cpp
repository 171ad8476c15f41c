// Powering a CAN instrument off.  Every step runs even when an earlier one failed (the
// instrument is shut down as far as it can be) and the first failure is returned.
// The CAN settings record stays: it comes from the calibration, and a power-on after
// the power-off needs it; only what the power-on filled in is cleared.
#include <cstring>

#include "common/host_hooks.h"
#include "devices/can/can_library.h"
#include "devices/can/can_sync.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_agc.h"
#include "qx/can_nodes.h"
#include "qx/can_power.h"
#include "qx/common.h"
#include "qx/devthread.h"

namespace {

bool pifoc_system(int t)
{
    return t == SB_SYS_BRISKXRICO || t == SB_SYS_BRISKXRTVICO || t == SB_SYS_LYRA60 || t == SB_SYS_LYRA6S ||
           t == SB_SYS_LYRA70 || t == SB_SYS_LYRA7S;
}

bool lyra_system(int t)
{
    return pifoc_system(t) || t == SB_SYS_LYRA6P || t == SB_SYS_LYRA7P;
}

bool tvr_can_system(int t)
{
    return t == SB_SYS_TVRCAN || t == SB_SYS_ARDENPH || t == SB_SYS_OPTCAN || t == SB_SYS_KST_CAN ||
           t == SB_SYS_WSTVRCAN || t == SB_SYS_JIF_CAN;
}

constexpr int camera_with_bridge_output = 29;

} // namespace

int can_inst_off(sys_info_t *si)
try {
    if (!si || si->instrBdType != SB_BD_CAN)
        return ERR_WRONG_INSTR_BOARD;
    int first = 0;
    auto keep = [&](int rc) {
        if (first == 0 && rc != 0)
            first = rc;
    };
    if (pifoc_system(si->sysType))
        keep(can_write_pifoc_offset(si, 0, 0));
    if (lyra_system(si->sysType)) {
        keep(can_write_llc(si, 0, 1));
        keep(can_write_led_setup(si, 0));
    }
    if (tvr_can_system(si->sysType)) {
        keep(stop_sleep_mode());
        keep(can_agc_stop_thread());
        qx::can::close_ndwheel_stopped_event();
        keep(can_dd_enable(si, 0));
    }
    sb_can_info_t *ci = si->canInfo;
    if (ci && (ci->fwMajor > 1 || ci->fwMinor > 11)) {
        uint16_t config = 0;
        int rc = can_bridge_read_config(si, &config);
        if (rc == 0)
            rc = can_bridge_write_config(si, static_cast<uint16_t>(config & ~0x0100u));
        keep(rc);
    }
    if (si->cameraType == camera_with_bridge_output) {
        keep(can_bridge_write_digitalout(si, 0));
        qx::platform::sleep_ms(100);
        qx::host_idle();
    }
    if (dev_is_registered(DEV_CAN_HANDLE))
        dev_remove_device(DEV_CAN_HANDLE);
    keep(can_register_events(si, 0));
    can_events_free_resources();
    (void)CAN_Disconnect();
    if (ci) {
        std::memset(ci->ipAddress, 0xFF, sizeof ci->ipAddress);
        ci->fwMajor = ci->fwMinor = 0;
        ci->ledProductId = 0;
        ci->brushMotorProductId = 0;
        std::memset(ci->keypressModes, 0, sizeof ci->keypressModes);
    }
    u_print_timestamped("Instrument OFF\n");
    return first;
} catch (...) {
    return qx::c_entry_failed();
}
