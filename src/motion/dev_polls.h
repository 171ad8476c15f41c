// The device event thread's poll of a motion controller, chosen by its backend kind.
#pragma once

#include "devthread/devthread.h"

namespace qx::motion {

// Gives the poll of a controller context (an mc_info_t) by its kind, or fails with
// ERR_INVALID_PARAM (no context) or ERR_MC_NOT_AVAIL (a kind without a poll).
int resolve_poll(void *context, devthread::PollFn *poll);

} // namespace qx::motion
