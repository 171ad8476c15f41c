/*
 * Builds the table of real system calls once and hands out a separate, editable copy as the table
 * in force. Tests can swap entries through api() while system_api() keeps the originals to restore
 * them.
 */
#include "platform/win32/api.h"

namespace qx::platform::win32 {

const Api &system_api()
{
    static const Api calls{
        .create_file = CreateFileW,
        .close_handle = CloseHandle,
        .read_file = ReadFile,
        .write_file = WriteFile,
        .get_comm_state = GetCommState,
        .set_comm_state = SetCommState,
        .get_comm_timeouts = GetCommTimeouts,
        .set_comm_timeouts = SetCommTimeouts,
        .set_comm_mask = SetCommMask,
        .setup_comm = SetupComm,
        .escape_comm_function = EscapeCommFunction,
        .purge_comm = PurgeComm,
        .clear_comm_error = ClearCommError,
        .create_mutex = CreateMutexW,
        .create_process = CreateProcessW,
        .set_error_mode = SetErrorMode,
        .get_volume_information = GetVolumeInformationW,
        .device_io_control = DeviceIoControl,
    };
    return calls;
}

Api &api()
{
    // Copied from system_api on first use. Edits through api() never touch the constant table.
    static Api in_force = system_api();
    return in_force;
}

} // namespace qx::platform::win32
