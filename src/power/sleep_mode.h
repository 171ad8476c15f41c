// What the CAN node access tells the sleep-mode watch.
#pragma once

namespace qx::power {

// A transfer with activity happened: the idle time starts again.
void signal_sleep_activity();

} // namespace qx::power
