// The Tundra board's power-on, power-off and supply check over its register layer.
#include "devices/tundra/tundra_link.h"
#include "platform/c_entry.h"
#include "power/power_internal.h"
#include "qx/common.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"

using namespace qx::power;

namespace {

// MicroVane systems whose light level instrument is another than type 3, and RDX25,
// have no shutter and no zoom motor.
bool without_shutter_and_zoom(const sys_info_t *instr)
{
    return (instr->sysType == SB_SYS_MICROVANE && instr->llcInstrType != 3) || instr->sysType == SB_SYS_RDX25;
}

int tundra_sequence(sys_info_t *instr, int tolerant)
{
    if (tundra_link().initialised) {
        (void)tundra_release(instr);
    }
    if (tundra_init(instr) != 0)
        return ERR_HW_FAIL;
    int rc = inst_check_identity(instr, 1);
    if (rc == 0)
        rc = tundra_pzt_power(instr, 1);
    if (rc != 0)
        return rc;
    instr->scannerKind = QX_SCANNER_PZT;
    if ((rc = tundra_power_check(instr, 0)) != 0 || (rc = ac_llc_mode(instr, 0)) != 0)
        return rc;
    if (!without_shutter_and_zoom(instr)) {
        if ((rc = tundra_change_shutter(instr, 1)) != 0) {
            if (!tolerant)
                return rc;
            u_msg_sink("tundra_inst_on: tundra_change_shutter failed: %s\n", u_error_name(rc));
        }
        int position = -1;
        if ((rc = tundra_read_zoom_sensors(instr, &position)) != 0)
            return rc;
        if (position < 0 && (rc = tundra_change_zoom(instr, 0)) != 0) {
            if (!tolerant)
                return rc;
            u_msg_sink("tundra_inst_on: tundra_change_zoom failed: %s\n", u_error_name(rc));
        }
    }
    return load_ramps(instr);
}

} // namespace

int tundra_inst_on(sys_info_t *instr, int tolerant)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    const int rc =
        instr->instrBdType == SB_BD_TUNDRA ? tundra_sequence(instr, tolerant) : ERR_WRONG_INSTR_BOARD;
    if (rc != 0) {
        u_msg_sink("tundra_inst_on: %s\n", u_error_name(rc));
        (void)tundra_release(instr);
        return rc;
    }
    print_time_line("Instrument on at %d %s");
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_inst_off(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (instr->instrBdType != SB_BD_TUNDRA)
        return ERR_WRONG_INSTR_BOARD;
    // Every step runs even after a failure, so that the high voltage, the light and the
    // shutter are each tried and the board is released; the first failure is the result.
    int first = 0;
    auto keep = [&first](int rc) {
        if (first == 0)
            first = rc;
    };
    keep(tundra_pzt_power(instr, 0));
    // A MicroVane light on its own instrument goes to its first source's maximum.
    const bool vane = instr->sysType == SB_SYS_MICROVANE && instr->llcInstrType != 3;
    keep(tundra_write_llc(instr, vane ? instr->llcRange[1] : 0));
    keep(tundra_change_shutter(instr, 0));
    // The release reports its own failures and leaves the board closed either way.
    (void)tundra_release(instr);
    if (first == 0)
        print_time_line("Instrument off at %d %s");
    return first;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_power_check(sys_info_t *instr, int retry)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (instr->instrBdType != SB_BD_TUNDRA)
        return ERR_WRONG_INSTR_BOARD;
    // The controller's supply first; the instrument's is read only when that is clear.
    int controller = 0, instrument = 0;
    int rc = tundra_read_supply_faults(instr, &controller, nullptr);
    if (rc != 0) {
        u_msg_sink("tundraReadCtrlrFault returned %d\n", rc);
        return ERR_HW_FAIL;
    }
    if (controller) {
        u_msg_sink("Controller board power supply fault\n");
        return ERR_INST_POWER;
    }
    if ((rc = tundra_read_supply_faults(instr, nullptr, &instrument)) != 0) {
        u_msg_sink("tundraReadInstFault returned %d\n", rc);
        return ERR_HW_FAIL;
    }
    if (instrument) {
        u_msg_sink("Instrument board power supply fault\n");
        return ERR_INST_POWER;
    }
    int stack = 0, ground = 0;
    if ((rc = tundra_read_pzt_faults(instr, &stack, &ground)) != 0)
        return rc;
    if ((stack || ground) && retry && (rc = tundra_pzt_power(instr, 1)) != 0)
        return rc;
    if (without_shutter_and_zoom(instr))
        return 0;
    int tripped = 0;
    if ((rc = tundra_read_zoom_trip(instr, &tripped)) != 0)
        return rc;
    if (tripped)
        return retry ? tundra_clear_zoom_trip(instr) : ERR_HW_FAIL;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
