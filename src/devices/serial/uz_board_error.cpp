// A board error number in its family's table, printed and mapped to an error code.
#include "devices/serial/uz_commands.h"
#include "platform/c_entry.h"
#include "qx/common.h"
#include "qx/serial.h"

extern "C" int uz_board_error(int boardError, int instrBdType, int print)
try {
    if (boardError == 0)
        return 0;
    if (auto family = qx::serial::family_of_board(instrBdType)) {
        for (const auto &row : qx::serial::family_info(*family).errors) {
            if (row.number == boardError) {
                if (print)
                    u_msg_sink("Error: %s\n", row.text);
                return row.code;
            }
        }
    }
    if (print)
        u_msg_sink("Error: Unrecognized instrument board error %d\n", boardError);
    return ERR_UNKNOWN;
} catch (...) {
    return qx::c_entry_failed();
}
