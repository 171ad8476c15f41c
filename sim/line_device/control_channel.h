// An emulator's control channel: one text command a line, one answer a line: complete
// lines of text ending in a line "ok" or "error: <why>", and nothing from an earlier
// line.  The standalone programs read the commands on their standard input and answer
// on their standard output (the program frame, sim/common/program.h); tests hand lines
// to the same code.  "help" prints the
// device's command list and "quit" (the word alone) ends the program; a blank line is
// not answered; every other line goes to the device.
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
    std::string help; // the command list, printed by "help" (before its "ok")
    // The answer to every other line that is not blank: complete lines, the last
    // "ok" or "error: ...".  reply is empty when it is called.
    std::function<void(const std::string &line, std::string &reply)> command;
};

// The answer style of a new emulator's commands: run takes a line's words (never
// none) and returns why it refuses them, or "" when it takes them, with any output
// lines appended to out.  The answer is that output then "ok", or "error: <why>"
// alone.  (The older emulators keep their own refusal texts, which scripts read.)
using WordCommand = std::function<std::string(const ControlWords &words, std::string &out)>;
ControlChannel word_channel(std::string help, WordCommand run);

// The refusal of a command the device does not have: "unknown command WORD".
std::string unknown_command(const ControlWords &words);

// The channel as serve_lines takes it: control_line over a copy of the channel.
std::function<bool(const std::string &line, std::string &reply)> control_lines(ControlChannel channel);

// Runs one line; its answer (only its own) goes to reply.  False when the line asks
// the program to end.
bool control_line(const ControlChannel &channel, const std::string &line, std::string &reply);

enum class ControlEnd { input_ended, quit, stopped };

// Reads lines from the file descriptor in until its end, a byte on stop_fd (-1: none),
// or a line on_line answers false (quit), writing each line's reply to out.  A
// line's closing CR is dropped; a last line without a line end is run at the input's
// end.  reply is empty whenever on_line is called.
ControlEnd serve_lines(int in, std::FILE *out, int stop_fd,
                       const std::function<bool(const std::string &line, std::string &reply)> &on_line);

} // namespace qx::sim
