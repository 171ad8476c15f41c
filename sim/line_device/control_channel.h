// An emulator's control channel: one text command a line.  The standalone programs
// read the commands on their standard input and answer on their standard output;
// tests hand lines to the same code.  "help" prints the device's command list and
// "quit" ends the program; every other line goes to the device.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qx::sim {

using ControlWords = std::vector<std::string>;

// The blank-separated words of a line.
ControlWords control_words(const std::string &line);

struct ControlChannel {
    const char *help;        // the command list, printed by "help"
    const char *ok;          // what closes a good answer ("ok\n"; "" for none)
    const char *quit_answer; // the answer to "quit"
    // The answer to every other line (complete lines, or nothing).
    std::function<void(const std::string &line, std::string &reply)> command;
};

// Runs one line; the answer goes to reply.  False when the line asks the program to end.
bool control_line(const ControlChannel &channel, const std::string &line, std::string &reply);

enum class ControlEnd { input_ended, quit, stopped };

// Reads lines from the file descriptor in until its end, a byte on stop_fd (-1: none),
// or a line on_line answers false (quit), writing each line's reply to out.  A
// line's closing CR is dropped.
ControlEnd serve_lines(int in, std::FILE *out, int stop_fd,
                       const std::function<bool(const std::string &line, std::string &reply)> &on_line);

// Serves a device's control channel: serve_lines with control_line.
ControlEnd serve_control(const ControlChannel &channel, int in, std::FILE *out, int stop_fd = -1);

} // namespace qx::sim
