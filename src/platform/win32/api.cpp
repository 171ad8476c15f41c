#include "platform/win32/api.h"

namespace qx::platform::win32 {

const Api &system_api()
{
    static const Api calls{
        CreateFileW,     CloseHandle,           GetFileType,     ReadFile,
        WriteFile,       GetCommState,          SetCommState,    GetCommTimeouts,
        SetCommTimeouts, SetCommMask,           SetupComm,       EscapeCommFunction,
        PurgeComm,       ClearCommError,        CreateMutexW,    CreateProcessW,
        SetErrorMode,    GetVolumeInformationW, DeviceIoControl,
    };
    return calls;
}

Api &api()
{
    static Api in_force = system_api();
    return in_force;
}

} // namespace qx::platform::win32
