/*
 * Wraps Win32 events, created unsignalled, as intptr_t values with -1 for a failed creation; every
 * operation ignores -1, and the query waits zero milliseconds, so it never blocks.
 */
#include "platform/native_event.h"

#include <windows.h>

namespace qx::platform {

namespace {
HANDLE as_handle(std::intptr_t event)
{
    return reinterpret_cast<HANDLE>(event);
}
} // namespace

std::intptr_t create_native_event()
{
    // Manual reset: the event stays signalled for every check until reset_native_event clears it.
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return h ? reinterpret_cast<std::intptr_t>(h) : -1;
}

void close_native_event(std::intptr_t event)
{
    if (event != -1)
        CloseHandle(as_handle(event));
}

void signal_native_event(std::intptr_t event)
{
    if (event != -1)
        SetEvent(as_handle(event));
}

void reset_native_event(std::intptr_t event)
{
    if (event != -1)
        ResetEvent(as_handle(event));
}

bool native_event_signalled(std::intptr_t event)
{
    return event != -1 && WaitForSingleObject(as_handle(event), 0) == WAIT_OBJECT_0;
}

} // namespace qx::platform
