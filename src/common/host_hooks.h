// Calls into the host's hooks, tolerant of a host that set an entry to null.
#pragma once

#include "qx/common.h"

namespace qx {

// True when the host says the user has aborted (the abort hook, asked with 0).
bool host_aborted();
// Lets the host run its idle work after a polling pause.
void host_idle();

} // namespace qx
