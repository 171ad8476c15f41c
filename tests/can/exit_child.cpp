// A host whose CAN event callbacks are still being called (a stream of PDOs from the
// simulated bus) when it returns from main without unregistering.  Exits with 0
// when the process ends normally.
#include "cansim.h"
#include "devices/can/can_library.h"
#include "qx/calibration.h"
#include "qx/can.h"

int main()
{
    CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
    if (CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES) != 1 || CAN_Connect(bridges[0].ipAddress) != CAN_OK)
        return 2;
    static sb_can_info_t canInfo{};
    sys_info_t &si = sysInfo[0];
    si.instrBdType = SB_BD_CAN;
    si.sysType = SB_SYS_TVRCAN;
    si.canInfo = &canInfo;
    if (can_register_events(&si, 1) != 0)
        return 3;
    // Far more than can be delivered before the process ends.
    cansim_stream_pdos(0x1C8, 0, 100000000);
    can_process_events(&si);
    return 0;
}
