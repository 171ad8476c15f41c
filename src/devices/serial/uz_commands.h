// The command lists of the four instrument board families: code, name and the frame
// lengths of request and answer.  Shared by the protocol and the board emulator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qx::serial {

enum class Family { xrtv, tvr, jif, ftp };

struct UzCommand {
    uint8_t code;
    const char *name; // null for JIF code 0
    uint8_t reqN;     // request N (0: a report the host never sends)
    uint8_t respN;    // answer N (0: the board answers with ACK)
};

// The family of an instrument board type (1 XRTV, 3 TVR, 6 JIF, 7 FTP).
std::optional<Family> family_of_board(int instrBdType);
int board_of_family(Family f);

// The family's list, indexed by code (entry 0 names the invalid command).
std::span<const UzCommand> command_list(Family f);
// The entry of code, or null.
const UzCommand *find_command(Family f, int code);
// The code of the command named <prefix><op>_CMD in the family (op "LLC_READ", say),
// or 0 when the family has no such command.
int command_code(Family f, std::string_view op);
// The RAMP_DATA code of the family (its frames are laid out differently).
int ramp_data_code(Family f);

// Unsolicited report codes: those that may interrupt a command, and those a report
// reader accepts.
bool is_unsolicited(Family f, int code);
bool is_report(Family f, int code);

inline uint8_t checksum(const uint8_t *p, std::size_t n)
{
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += p[i];
    return static_cast<uint8_t>(s);
}

} // namespace qx::serial
