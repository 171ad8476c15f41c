// Internals of the serial controller link shared by its backend.
#pragma once

#include <string>

#include "qx/motion.h"

namespace qx::motion::nova {

int read_line(qx_handle_t port, std::string &line, std::size_t max, long long deadline_ms);

// What a received line (checksum still on; taken off when it is right) is to a
// receive in mode (0 ACK/NAK, 1 the reply with code, 2 any unsolicited message, its
// code written to code): 0 the line awaited, kDropLine a report to pass over, or
// the error.  EP and EL set *state.  clear: the port is to be cleared.
constexpr int kDropLine = -1;
int classify_line(std::string &text, int mode, char *code, int *state, bool &clear);

// Copies a received line into the caller's buffer of MC_NOVA_LINE_MAX + 1 bytes, cut
// to MC_NOVA_LINE_MAX characters and terminated; its length.
int copy_line(const std::string &text, char *line);

// Before a command: when a read on the port failed since the last one, drops what
// arrived meanwhile (EP and EL still set the state).
void drop_after_failed_read(mc_info_t *mci);

} // namespace qx::motion::nova
