// What other folders need of the AGC beyond its public operations: the CAN power-on
// its quiet release, the CAN node access whether its thread runs.
#pragma once

namespace qx::light {

// Releases one hold of the AGC without restarting it: a power-on that failed gives
// back its hold, but an instrument that did not come up gets no AGC thread.
void agc_release_hold_quietly();

// True while an AGC thread runs.
bool agc_running_now();

} // namespace qx::light
