// The four instrument board families, one descriptor row each: name, board type,
// command list, error table, unsolicited reports and limits.  Shared by the protocol
// and the board emulator, which both read a family only through its row.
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

// A board error number, its message text and the error code it maps to.
struct BoardError {
    uint8_t number;
    const char *text;
    int code;
};

// An unsolicited report: its code and the name the emulator's control channel uses.
struct UzReport {
    uint8_t code;
    const char *name;
};

struct FamilyInfo {
    Family family;
    const char *name;   // "xrtv", as the emulator's --family option takes it
    int board;          // the instrument board type (instrBdType)
    const char *prefix; // of the command names: "UZ1_"
    std::span<const UzCommand> commands;
    std::span<const BoardError> errors;
    // Reports that may interrupt a command; the first is the one the board sends
    // most (the emulator interleaves it before an answer on request).
    std::span<const UzReport> unsolicited;
    std::span<const uint8_t> reports; // codes a report reader accepts
    int llcLevels;                    // light levels 0 .. llcLevels-1
    bool llcInverted; // set and read carry llcLevels-1 - level; the mode command carries the level itself
};

// Every family's row, and the row of a family, a name or a board type.
std::span<const FamilyInfo> families();
const FamilyInfo &family_info(Family f);
const FamilyInfo *family_named(std::string_view name);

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
