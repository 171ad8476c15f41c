#include "commands.h"

namespace qxcheck {

// Add a subcommand here and in commands.h.
const Command commands[] = {
    {"cal", "FILE [-o OUT]", "read a system calibration file; with -o also write it back normalised",
     run_cal},
    {nullptr, nullptr, nullptr, nullptr},
};

} // namespace qxcheck
