// The PMAC backend's inner interfaces: the library and its boards, the drain and
// command send, the variable maps and the module state shared by its files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "motion/motion_internal.h"
#include "motion/pmac_api.h"

namespace qx::motion::pmac {

constexpr std::uint32_t kHandleTag = 0x504D4143; // "PMAC"
constexpr int kBoards = 3;
constexpr int kDrainChars = 1024;
// A drain stops after this many rounds even while characters keep arriving (a card
// that never stops talking must not hold the host).
constexpr int kDrainRounds = 16;

// ---- Library and boards --------------------------------------------------------------

// The file the loader opens (the library's own name unless a test named another;
// empty restores it).
void set_library_file(const std::string &file);
const std::string &library_file();
bool library_loaded();
const pmac_table_t &fn();

struct Board {
    int device = -1; // -1: free
    int count = 0;
    std::uint16_t major = 0, minor = 0;
};
// The board entry of a device, or null.
Board *board(int device);
// Test hook: all entries free and the library unloaded, whatever is open.
void reset_boards();

int open_board(int device, int *state);
int close_board(int device);

// Reads and drops waiting characters; 0x03 and 0x05 set *state (when given).
void drain(int device, int *state);
// What a run of the card's characters means: the event of the last character that
// means something (0 when none does) and the state that 0x03 (reset needed) and
// 0x05 (kill switch) set in *state.  Function keys are 0x02 on programs below 2.0
// (new_keys false) and 0x0E on later ones.
int decode_characters(std::string_view chars, bool new_keys, int *state);
// Sends a command (drain first); 0x03 or 0x05 in the response set *state.
void command(int device, const char *text, int *state, std::string *response = nullptr);

// ---- Variables -------------------------------------------------------------------------

enum class VarKind { long_value, double_value, string_value };
struct VarRef {
    char letter = 'P';
    std::uint32_t number = 0;
    VarKind kind = VarKind::long_value;
    bool defined = true;
};

enum class Family { general, interrupt, action, joystick, config, motor_config, motor };
// Maps a logical variable for a program version: ERR_MC_VAR_NOT_DEFINED for an id
// outside the family, ERR_PARAM_OUT_OF_RANGE for a motor outside 1..8 (motor
// families only).  ref->defined tells whether the version defines it.
int map_var(Family f, int id, int motor, unsigned major, unsigned minor, VarRef *ref);

// The device number of an open description: ERR_MC_NOT_AVAIL, ERR_MC_WRONG_MC or 0.
int device_of(const mc_info_t *mci, int *device);

// True when the version a.b or later runs.
inline bool version_at_least(unsigned major, unsigned minor, unsigned a, unsigned b)
{
    return major > a || (major == a && minor >= b);
}

// The event-reading state of the process (one PMAC user at a time).
struct ModuleState {
    std::uint8_t queued_mask = 0, enable_mask = 0;
    long long report_start_ms = 0;
    int last_event = 0;
    long long last_event_ms = 0;
    bool first_read = true;
};
ModuleState &module();

// The event poll of the device event thread (kind 2): the event object set.
int poll_pmac(std::int64_t handle, void *context);

} // namespace qx::motion::pmac
