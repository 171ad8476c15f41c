// Seams of the device event thread for the subsystems that feed it.
#pragma once

#include <cstdint>

namespace qx::devthread {

// The CAN event layer installs its "events pending" test here when the library is
// loaded; without one a registered CAN source never reports.  Runs on the device
// event thread.
using CanPollFn = int (*)();
void set_can_poll(CanPollFn fn);
CanPollFn installed_can_poll();

// How a motion controller context is polled: the motion layer installs a resolver
// when the library is loaded that gives the poll for a context (kind 1: its serial
// port, 2: its event object, 3: the motion library's event test) or fails with an
// error code.  Without one, motion devices are refused with ERR_MC_NOT_AVAIL.
using PollFn = int (*)(std::int64_t handle, void *context);
using MotionPollResolver = int (*)(void *context, PollFn *poll);
void set_motion_poll_resolver(MotionPollResolver fn);
MotionPollResolver installed_motion_poll_resolver();

// The serial poll: input waiting and no line error.
int poll_serial(std::int64_t handle, void *context);

} // namespace qx::devthread
