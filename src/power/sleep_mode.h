// What the CAN node access tells the sleep-mode watch.
#pragma once

namespace qx::can {

// A transfer with activity happened: the idle time starts again.
void signal_sleep_activity();

} // namespace qx::can
