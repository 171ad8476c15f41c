// The device event thread's events are the shared manual-reset events.
#pragma once

#include "common/manual_event.h"

namespace qx::devthread {
using ManualEvent = qx::ManualEvent;
} // namespace qx::devthread
