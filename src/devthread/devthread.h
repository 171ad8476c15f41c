// What the device event thread asks of the layers above it: whether CAN events are
// pending, and how a motion controller is polled.
#pragma once

#include <atomic>
#include <cstdint>

namespace qx::devthread {

// The CAN event layer's "events pending" test; without one a registered CAN source
// never reports.  Runs on the device event thread.
using CanPollFn = int (*)();

// How a motion controller context is polled: the motion layer's resolver gives the
// poll for a context (kind 1: its serial port, 2: its event object, 3: the motion
// library's event test) or fails with an error code.  Without one, motion devices are
// refused with ERR_MC_NOT_AVAIL.
using PollFn = int (*)(std::int64_t handle, void *context);
using MotionPollResolver = int (*)(void *context, PollFn *poll);

// The table in force: filled in wiring.cpp; read by the device event thread while a
// test may replace an entry, hence atomic.
struct DevicePolls {
    std::atomic<CanPollFn> can_poll;
    std::atomic<MotionPollResolver> motion_poll_resolver;
};
DevicePolls &device_polls();

// Replace one entry (tests; the caller puts the old one back).
void set_can_poll(CanPollFn fn);
CanPollFn installed_can_poll();
void set_motion_poll_resolver(MotionPollResolver fn);
MotionPollResolver installed_motion_poll_resolver();

// The serial poll: input waiting and no line error.
int poll_serial(std::int64_t handle, void *context);

} // namespace qx::devthread
