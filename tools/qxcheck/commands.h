// The subcommands of qxcheck: one entry per file kind, each in its own source file.
#pragma once

namespace qx::tools::check {

struct Command {
    const char *name;
    const char *synopsis; // the arguments after the name, for the usage text
    const char *summary;
    // argv[0] is the subcommand's name; returns the process exit status.
    int (*run)(int argc, char **argv);
};

// Every subcommand, ended by an entry with a null name.
extern const Command commands[];

// Reads "FILE [OPTION VALUE]" after the subcommand's name: one file, and the value of
// the one option the subcommand takes (left as it is when absent).  False for any
// other argument, a second file or none (the caller exits 2).
bool file_and_option(int argc, char **argv, const char *option, const char **file, const char **value);

int run_cal(int argc, char **argv);
int run_rampcfg(int argc, char **argv);
int run_motion(int argc, char **argv);
int run_plot(int argc, char **argv);
int run_lcdmi(int argc, char **argv);
int run_grab(int argc, char **argv);
int run_cameras(int argc, char **argv);

} // namespace qx::tools::check
