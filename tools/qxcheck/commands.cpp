/*
 * Holds the table that main searches by name, both to run a subcommand and to print the usage
 * text, and the argument reader that the FILE-plus-option subcommands share.
 */
#include "commands.h"

#include <cstring>

namespace qx::tools::check {

// Add a subcommand here and in commands.h.
const Command commands[] = {
    {"cal", "FILE [-o OUT]", "read a system calibration file; with -o also write it back normalised",
     run_cal},
    {"rampcfg", "FILE", "read a ramp configuration file and report every bad line", run_rampcfg},
    {"motion", "FILE [-c CAL]",
     "read a motion configuration file (servo values and compensation names from CAL) and name its active "
     "axes",
     run_motion},
    {"plot", "RAMPFILE [-o FILE.svg]", "draw a ramp data file as an SVG picture (standard output without -o)",
     run_plot},
    {"lcdmi", "FILE", "read an LCDMI card configuration file and list the configuration", run_lcdmi},
    {"grab", "--frames N --out DIR [--cal FILE] [--timeout SECONDS]",
     "start the acquisition from the configuration, grab N frames and write them as DIR/frame1.pgm ... with "
     "DIR/preview.png",
     run_grab},
    {"cameras", "INTERFACE",
     "list the GigE Vision cameras that answer a discovery broadcast on the one network interface named",
     run_cameras},
    {nullptr, nullptr, nullptr, nullptr},
};

// *value is written only when the option comes with a following argument; a repeated option keeps
// its last value.
bool file_and_option(int argc, char **argv, const char *option, const char **file, const char **value)
{
    *file = nullptr;
    // Starting at 1 skips argv[0], the subcommand's own name.
    for (int i = 1; i < argc; ++i) {
        // An option given last has no value, so it falls through to the dash test and fails: "cal
        // x.cal -o" returns false.
        if (std::strcmp(argv[i], option) == 0 && i + 1 < argc)
            *value = argv[++i];
        else if (argv[i][0] == '-' || *file != nullptr)
            return false;
        else
            *file = argv[i];
    }
    // An option alone, such as "-o out", leaves *file null and so gives false.
    return *file != nullptr;
}

} // namespace qx::tools::check
