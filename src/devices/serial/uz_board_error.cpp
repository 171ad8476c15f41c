// Board error numbers of the four families and what they mean.
#include "devices/serial/uz_commands.h"
#include "qx/common.h"
#include "qx/serial.h"

namespace {

struct BoardErrorRow {
    const char *text;
    int number[4]; // XRTV, TVR, JIF, FTP; 0: the family has no such error
    int code;
};

const BoardErrorRow board_errors[] = {
    {"Motor movement has timed out", {1, 0, 0, 1}, ERR_TURRET_TIMEOUT},
    {"PZT stack fault", {2, 1, 0, 0}, ERR_PZT_STACK_FAULT},
    {"PZT ground fault", {3, 2, 0, 0}, ERR_PZT_GROUND_FAULT},
    {"Over voltage +12 volt power supply", {4, 3, 1, 2}, ERR_INST_POWER},
    {"Under voltage +12 volt power supply", {5, 4, 2, 3}, ERR_INST_POWER},
    {"Over voltage +15 volt power supply", {6, 5, 3, 4}, ERR_INST_POWER},
    {"Under voltage +15 volt power supply", {7, 6, 4, 5}, ERR_INST_POWER},
    {"Over voltage -15 volt power supply", {8, 7, 5, 6}, ERR_INST_POWER},
    {"Under voltage -15 volt power supply", {9, 8, 6, 7}, ERR_INST_POWER},
    {"Over voltage +200 volt power supply", {10, 9, 0, 0}, ERR_INST_POWER},
    {"Under voltage +200 volt power supply", {11, 10, 0, 0}, ERR_INST_POWER},
    {"No LCA installed", {12, 11, 0, 8}, ERR_HW_FAIL},
    {"LCA INIT* stuck hi", {13, 0, 0, 9}, ERR_HW_FAIL},
    {"LCA INIT* stuck high", {0, 12, 7, 0}, ERR_HW_FAIL},
    {"LCA INIT* stuck lo", {14, 0, 0, 10}, ERR_HW_FAIL},
    {"LCA INIT* stuck low", {0, 13, 8, 0}, ERR_HW_FAIL},
    {"LCA READY* stuck low", {15, 14, 9, 11}, ERR_HW_FAIL},
    {"LCA READY* stuck high", {16, 15, 10, 12}, ERR_HW_FAIL},
    {"LCA early done", {17, 16, 11, 13}, ERR_HW_FAIL},
    {"LCA no done", {18, 17, 12, 14}, ERR_HW_FAIL},
    {"Fatal turret hardware problem", {19, 0, 0, 15}, ERR_HW_FAIL},
    {"Diffuser disc error voltage too high", {0, 18, 0, 0}, ERR_HW_FAIL},
    {"Ramp DAC output voltage incorrect", {0, 19, 0, 0}, ERR_HW_FAIL},
    {"Attenuator in out position", {0, 20, 0, 0}, ERR_HW_FAIL},
    {"Invalid ramp type", {20, 0, 0, 16}, ERR_INVALID_PARAM},
    {"Invalid motor type", {21, 0, 0, 17}, ERR_INVALID_PARAM},
    {"Motor already moving", {22, 0, 0, 18}, ERR_HW_FAIL},
    {"Invalid ramp index", {23, 0, 0, 19}, ERR_INVALID_PARAM},
    {" Invalid motor position", {0, 0, 0, 20}, ERR_INVALID_PARAM},
};

} // namespace

extern "C" int uz_board_error(int boardError, int instrBdType, int print)
{
    if (boardError == 0)
        return 0;
    if (auto family = qx::serial::family_of_board(instrBdType)) {
        const int column = static_cast<int>(*family);
        for (const auto &row : board_errors) {
            if (row.number[column] == boardError) {
                if (print)
                    u_msg_sink("Error: %s\n", row.text);
                return row.code;
            }
        }
    }
    if (print)
        u_msg_sink("Error: Unrecognized instrument board error %d\n", boardError);
    return ERR_UNKNOWN;
}
