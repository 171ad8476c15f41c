// Shared pieces of the instrument board protocol.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/scoped_table.h"
#include "devices/serial/byte_source.h"
#include "devices/serial/uz_commands.h"
#include "qx/serial.h"

namespace qx::serial {

// What the board protocol tells the layers above it: a bad scanner reading goes to
// the PIFOC diagnostic log of the scanner upkeep as well as to the message sink.
// Filled in wiring.cpp; without an entry, diagnostics go to the message sink only.
struct BoardSeams {
    void (*pifoc_log)(sys_info_t *instr, const char *text) = nullptr;
};
BoardSeams &board_seams();

// Installs another table for its lifetime (tests).
using ScopedBoardSeams = ScopedTable<BoardSeams, board_seams>;

// Decodes one frame of a family's board after its count byte into buffer (size
// bytes): the body of ur_readUZ once the port's owner is known.  On failure detail
// holds the lines that say what went wrong (may be empty).
int decode_frame(ByteSource &src, Family f, uint8_t *buffer, std::size_t size, int kind, int *length,
                 std::string &detail);

// Reads one frame into buffer (size bytes); the body of ur_readUZ.  On failure
// missing (when given) gets the number of the frame's bytes that had not arrived
// when its read gave up (0 when the frame was read whole or none began).
int read_frame(qx_handle_t *port, uint8_t *buffer, std::size_t size, int kind, int *length,
               int *missing = nullptr);

// One command exchange for instr: sends op (the family's <prefix><op>_CMD) with the
// payload and, for a command with a data answer, copies the answer's payload to out
// (out.size() must be the answer's payload length).
int exchange(sys_info_t *instr, Family f, std::string_view op, std::span<const uint8_t> payload,
             std::span<uint8_t> out = {});

} // namespace qx::serial
