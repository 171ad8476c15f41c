// Instrument ramp slots: how many a board has, and deleting one.
#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramps/board_slots.h"

extern "C" QX_API int rr_get_max_num_instr_ramps(const sys_info_t *sysInfo)
{
    if (sysInfo == nullptr)
        return 0;
    switch (sysInfo->instrBdType) {
    case SB_BD_XRTV:
    case SB_BD_FTP:
        return 12;
    case SB_BD_TVR:
    case SB_BD_TUNDRA:
    case SB_BD_JIF:
        return 4;
    case SB_BD_CAN: {
        const int type = sysInfo->pifoc != nullptr ? sysInfo->pifoc->pifocType : 0;
        return type == 1 ? 15 : type == 2 ? 100 : 4;
    }
    default:
        u_msg_sink("%s: unknown instrBdType %d\n", "rr_get_max_num_instr_ramps", sysInfo->instrBdType);
        return 0;
    }
}

extern "C" QX_API int rr_ramp_delete(sys_info_t *sysInfo, int slot)
{
    if (sysInfo == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    switch (sysInfo->instrBdType) {
    case SB_BD_XRTV:
    case SB_BD_TVR:
    case SB_BD_JIF:
    case SB_BD_FTP:
        return qx::ramps::board_slot_ops().remove(sysInfo, slot);
    default:
        return 0;
    }
}
