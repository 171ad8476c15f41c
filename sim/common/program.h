// The frame every emulator program shares: its options as a table, --help (the options
// and the control channel's commands), --version, the device's start and the lines it
// prints (the port path), the control loop on standard input and output, and a clean
// end on SIGINT, SIGTERM or SIGHUP.  A program's main() is its table and its start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qx::sim {

struct ProgramOption {
    std::string name;     // "--family"
    std::string argument; // its value's placeholder ("xrtv|tvr|jif|ftp"); empty for a flag
    std::string help;     // one line for --help
    // Takes the option's value (empty for a flag); returns why it is refused, or "".
    std::function<std::string(const std::string &value)> handle;
    bool required = false;
};

// A started device, as the frame serves it.
struct Started {
    // Printed first, before any answer: the port path, a line each.
    std::string banner;
    // The control channel's line function, as serve_lines takes it (false: end).
    std::function<bool(const std::string &line, std::string &reply)> on_line;
    // The device: released after the control loop has ended.
    std::shared_ptr<void> device;
    // Whether the end of standard input ends the program; otherwise only "quit" or a
    // signal does.
    bool ends_at_input_end = true;
    // Non-zero: the device did not start; error goes to standard error after the
    // program's name and the program ends with this status.
    int status = 0;
    std::string error;
};

struct Program {
    std::string name;    // "qx-sim-board", as --version and the messages give it
    std::string version; // the project's version text
    std::string summary; // what it does, for --help (complete lines)
    std::vector<ProgramOption> options;
    std::string control_help; // the control channel's commands, for --help
};

// The usage line: "usage: NAME [--flag] --required VALUE [--optional VALUE]...".
std::string program_usage(const Program &program);

// The whole --help text.
std::string program_help(const Program &program);

// Parses the command line with the table (--help and --version answered here, with
// status 0; "--name value" and "--name=value" both taken), then calls start, prints
// the banner and serves the control channel until the input ends (when the device
// says so), "quit", or a signal.  An unknown option, a missing value or required
// option: the usage on standard error and status 2; a refused value: "NAME: <why>",
// the usage and status 2; an exception from start: "NAME: <what>" and status 1; lost output:
// "NAME: write error: ..." and status 1.
int run_program(const Program &program, int argc, char **argv, const std::function<Started()> &start);

} // namespace qx::sim
