// The console the process was started from.
#pragma once

namespace qx::platform {

// True when standard input is a terminal with input waiting (peeked, not taken).
bool console_key_waiting();

} // namespace qx::platform
