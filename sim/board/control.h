// The emulator's control channel: one text command a line, one answer ending in a
// line "ok" or "error: <why>".  The standalone program reads commands on its
// standard input and answers on its standard output.
#pragma once

#include <cstdio>
#include <string>

#include "board_emulator.h"
#include "control_channel.h"

namespace qx::sim {

// The board's commands, as the board's and the instrument's command lists give them.
extern const char *const board_commands_help;
// The command list, as printed by "help" and the program's --help.
std::string control_help();

// Runs one command line; the answer text (complete lines) goes to reply.  False when
// the line asks the program to end.
bool control_command(BoardEmulator &board, const std::string &line, std::string &reply);

} // namespace qx::sim
