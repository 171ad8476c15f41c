// The Win32 calls of the serial layer, the named lock, the process launcher, the
// volume query and the device driver's requests, behind one table.  The library
// fills every entry with the system's own call; a test may wrap an entry for the
// scope of one case (to record what qx asks of the system, or to stand for a device
// the test machine lacks) and must put the entry back.
#pragma once

#include <windows.h>

namespace qx::platform::win32 {

struct Api {
    HANDLE(WINAPI *create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *close_handle)(HANDLE);
    BOOL(WINAPI *read_file)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *write_file)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *get_comm_state)(HANDLE, LPDCB);
    BOOL(WINAPI *set_comm_state)(HANDLE, LPDCB);
    BOOL(WINAPI *get_comm_timeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI *set_comm_timeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI *set_comm_mask)(HANDLE, DWORD);
    BOOL(WINAPI *setup_comm)(HANDLE, DWORD, DWORD);
    BOOL(WINAPI *escape_comm_function)(HANDLE, DWORD);
    BOOL(WINAPI *purge_comm)(HANDLE, DWORD);
    BOOL(WINAPI *clear_comm_error)(HANDLE, LPDWORD, LPCOMSTAT);
    HANDLE(WINAPI *create_mutex)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
    BOOL(WINAPI *create_process)
    (LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
     LPSTARTUPINFOW, LPPROCESS_INFORMATION);
    UINT(WINAPI *set_error_mode)(UINT);
    BOOL(WINAPI *get_volume_information)(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
    BOOL(WINAPI *device_io_control)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
};

// The table in force.
Api &api();
// The system's own calls.
const Api &system_api();

} // namespace qx::platform::win32
