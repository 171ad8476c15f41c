// An instrument record linked to an emulated board through a real pty.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "board_emulator.h"
#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/serial.h"

namespace qx::test {

using qx::serial::Family;
using qx::sim::BoardEmulator;
using qx::sim::Bytes;
using qx::sim::Fault;

// Returns the instrBdType value a record must carry for family f, as the serial layer maps it.
inline int board_type(Family f)
{
    return qx::serial::board_of_family(f);
}

struct LinkedBoard {
    BoardEmulator emu;
    sys_info_t *instr;

    // Uses the global sysInfo[slot], so boards open at the same time need different slots. The
    // fields set here are defaults that single tests override: camera type 1 is not the custom
    // camera (12), and software version 12 makes uz_av_moving refuse where 14 does not.
    explicit LinkedBoard(Family f, int slot = 0) : emu(f), instr(&sysInfo[slot])
    {
        instr->instrBdType = board_type(f);
        instr->instrHandle = QX_INVALID_HANDLE;
        instr->instrSwVersion = 14;
        instr->ringSpot = 1;
        instr->cameraType = 1;
        instr->sysType = 5;
        const std::string &path = emu.port_path();
        // The record owns this copy of the path; the destructor frees it with u_free_hook.
        instr->instrComm = static_cast<char *>(u_malloc_hook(path.size() + 1));
        std::memcpy(instr->instrComm, path.c_str(), path.size() + 1);
        // ur_initUZ registers the opened port with the device thread started here, which the tests
        // check through dev_is_registered.
        EXPECT_EQ(dev_init_cntrl(1), 0);
        EXPECT_EQ(ur_initUZ(instr), 0);
    }
    ~LinkedBoard()
    {
        // Skips the close when a test already closed the port. Clearing the board type leaves the
        // slot unused for the next board.
        if (instr->instrHandle != QX_INVALID_HANDLE)
            ur_closeUZ(&instr->instrHandle);
        dev_free_cntrl();
        u_free_hook(instr->instrComm);
        instr->instrComm = nullptr;
        instr->instrBdType = 0;
    }
    // The request frames the board received, from the first one on.
    std::vector<Bytes> requests() const { return emu.host_frames(); }
};

} // namespace qx::test
