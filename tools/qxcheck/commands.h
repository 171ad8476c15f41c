// The subcommands of qxcheck: one entry per file kind, each in its own source file.
#pragma once

namespace qxcheck {

struct Command {
    const char *name;
    const char *synopsis; // the arguments after the name, for the usage text
    const char *summary;
    // argv[0] is the subcommand's name; returns the process exit status.
    int (*run)(int argc, char **argv);
};

// Every subcommand, ended by an entry with a null name.
extern const Command commands[];

int run_cal(int argc, char **argv);
int run_rampcfg(int argc, char **argv);
int run_motion(int argc, char **argv);
int run_plot(int argc, char **argv);
int run_lcdmi(int argc, char **argv);

} // namespace qxcheck
