// A host that leaves with the AGC thread busy on a scene that is always too bright and
// the sleep-mode thread watching, in the way named by its argument, without stopping
// either.  Exits with 0 when the process ends normally.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cansim.h"
#include "devices/can/can_library.h"
#include "light/agc_frames.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_agc.h"

namespace {

std::atomic<int> frames{0};

int quiet(const char *, ...)
{
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    u_msg_sink = quiet;
    if (cansim_select_instrument("tvr") != 0)
        return 3;
    CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
    if (CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES) != 1 || CAN_Connect(bridges[0].ipAddress) != CAN_OK)
        return 3;
    static sb_can_info_t canInfo{};
    sys_info_t &si = sysInfo[0];
    si.instrBdType = SB_BD_CAN;
    si.sysType = SB_SYS_TVRCAN;
    si.canInfo = &canInfo;
    si.useNode[SB_NODE_FOCUS_NDW] = 1;
    si.nodePresent[SB_PRESENT_FOCUS_NDW] = 1;
    si.avViewFlag = 1;
    si.llcTarget = 127;
    si.llcRange[1] = 65535;
    si.sleepTimeout = 1;
    auto &fs = qx::light::agc_frame_source();
    fs.view = [](sys_info_t *, qx::light::AgcView *v) {
        *v = qx::light::AgcView{16, 16, 1, 8, true, 0};
        return 0;
    };
    fs.copy_fb = [](sys_info_t *, void *buffer, std::size_t size) {
        std::memset(buffer, 255, size);
        ++frames;
        return 0;
    };
    if (can_agc_init() != 0 || can_agc_start(&si, 1) != 0 || !can_agc_running())
        return 4;
    if (start_sleep_mode(&si) != 0 || !can_sleep_mode_running())
        return 4;
    for (int i = 0; i < 2000 && frames.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (frames.load() < 2)
        return 5;
    const char *how = argv[1];
    if (std::strcmp(how, "return") == 0)
        return 0;
    if (std::strcmp(how, "exit-from-thread") == 0) {
        std::thread([] { std::exit(0); }).join();
        return 6;
    }
    return 2;
}
