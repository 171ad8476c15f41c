// A manual-reset event with an operating-system handle, for libraries that signal
// the host by handle (the PMAC library's interrupt event): an eventfd on Linux, an
// event object on Windows.  The handle is an integer wide enough for either.
#pragma once

#include <cstdint>

namespace qx::platform {

// A new event, not signalled; -1 when the system refuses one.
std::intptr_t create_native_event();
void close_native_event(std::intptr_t event);
void signal_native_event(std::intptr_t event);
void reset_native_event(std::intptr_t event);
// True while signalled (no wait).
bool native_event_signalled(std::intptr_t event);

} // namespace qx::platform
