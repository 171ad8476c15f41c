/*
 * Maps CAN library statuses -1 to -6 to this library's error codes; any other value becomes
 * ERR_UNKNOWN.
 */
#include "platform/c_entry.h"
#include "qx/can.h"

int can_err_to_err(int canStatus)
try {
    switch (canStatus) {
    case -1:
        return ERR_CAN_ERROR;
    case -2:
        return ERR_CAN_NOT_CONNECTED;
    case -3:
        return ERR_CAN_TIMEOUT;
    case -4:
        return ERR_CAN_TCP_TRANSMISSION_ERROR;
    case -5:
        return ERR_CAN_BUFFER_TOO_SMALL;
    case -6:
        return ERR_CAN_NO_PDO;
    default:
        return ERR_UNKNOWN;
    }
} catch (...) {
    return qx::c_entry_failed();
}
