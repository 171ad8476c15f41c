// Names of the type codes.
#include "calibration/name_tables.h"

#include "platform/c_entry.h"
#include "qx/calibration.h"

namespace qx::cal {
namespace {

// Row i names code i, so rows must stay in code order. Each row holds the display name, the
// lower-case keyword that code_of_keyword matches, and an optional alias. Row 0 is also the name
// that name_in falls back to for any code outside the table.
constexpr NamedCode frame_grabbers[] = {
    {"None", "none", nullptr},
    {"RPC", "rpc", nullptr},
    {"Matrox", "matrox", nullptr},
    {"Pulsar", "pulsar", nullptr},
    {"Genesis", "genesis", nullptr},
    {"Corona", "corona", nullptr},
    {"Bandit", "bandit", nullptr},
    {"FireWire", "firewire", nullptr},
    {"CameraLink", "cameralink", nullptr},
    {"FlashBus", "flashbus", nullptr},
    {"GigE", "gige", nullptr},
    {"X64LVDS", "x64lvds", nullptr},
    {"PC2Vision", "pc2vision", nullptr},
};
// Ties the row count to the code count, so a code added without its row, or a row without a code,
// stops the build instead of shifting every later name.
static_assert(std::size(frame_grabbers) == SB_FG_COUNT);

// A null keyword, as for KV and Vireo, means code_of_keyword never returns that code, so the file
// cannot select it. Tundra answers to its alias as well as its keyword.
constexpr NamedCode instr_boards[] = {
    {"None", "none", nullptr},   {"XRTV", "xrtv", nullptr},
    {"KV", nullptr, nullptr},    {"TVR", "tvr", nullptr},
    {"Vireo", nullptr, nullptr}, {"Tundra", "tundra", "pika"},
    {"JIF", "jif", nullptr},     {"FTP", "ftp", nullptr},
    {"CAN", "can", nullptr},     {"NOTNEEDED", "notneeded", nullptr},
};
static_assert(std::size(instr_boards) == SB_BD_COUNT);

// Codes 0 to 3 and SVK have no keyword and cannot come from the file. Three rows carry an alias:
// for example the word "ftpsi" finds KST, code 19, the same as "kst" does.
constexpr NamedCode sys_types[] = {
    {"Unknown", nullptr, nullptr},
    {"Arden", nullptr, nullptr},
    {"Brisk", nullptr, nullptr},
    {"BriskNT", nullptr, nullptr},
    {"TVR", "tvr", nullptr},
    {"BriskXR", "briskxr", nullptr},
    {"BriskTV", "brisktv", nullptr},
    {"BriskXRTV", "briskxrtv", nullptr},
    {"ArdenTVR", "ardentvr", nullptr},
    {"SVK", nullptr, nullptr},
    {"BriskVS", "briskvs", nullptr},
    {"BriskXRICO", "briskxrico", nullptr},
    {"BriskTVICO", "brisktvico", nullptr},
    {"BriskXRTVICO", "briskxrtvico", nullptr},
    {"Tundra", "tundra", "pika"},
    {"JIF", "jif", nullptr},
    {"FTP", "ftp", nullptr},
    {"MicroVane", "microvane", nullptr},
    {"OPT", "opt", nullptr},
    {"KST", "kst", "ftpsi"},
    {"BriskDelta", "briskdelta", nullptr},
    {"RDX25", "rdx25", "qor"},
    {"LYRA60", "lyra60", nullptr},
    {"TvrCan", "tvrcan", nullptr},
    {"ArdenFP", "ardenfp", nullptr},
    {"ArdenPH", "ardenph", nullptr},
    {"OptCan", "optcan", nullptr},
    {"WsTvr", "wstvr", nullptr},
    {"LYRA6S", "lyra6s", nullptr},
    {"LYRA6P", "lyra6p", nullptr},
    {"KST_CAN", "kst_can", nullptr},
    {"LYRA70", "lyra70", nullptr},
    {"WsTvrCan", "wstvrcan", nullptr},
    {"JIF_CAN", "jif_can", nullptr},
    {"LYRA7S", "lyra7s", nullptr},
    {"LYRA7P", "lyra7p", nullptr},
};
static_assert(std::size(sys_types) == SB_SYS_COUNT);

// Two codes, Unknown and INFRACAMA, have no keyword; "xc77" and "xc77ce" both give code 1.
constexpr NamedCode camera_types[] = {
    {"Unknown", nullptr, nullptr},         {"XC77CE", "xc77ce", "xc77"},
    {"P62505", "p62505", nullptr},         {"CID2220", "cid2220", nullptr},
    {"VIDICON", "vidicon", nullptr},       {"EEV1715A", "eev1715a", nullptr},
    {"TM6705", "tm6705", nullptr},         {"XC7500", "xc7500", nullptr},
    {"XC7500S", "xc7500s", nullptr},       {"SMD4M15", "smd4m15", nullptr},
    {"INFRACAMA", nullptr, nullptr},       {"CID2250", "cid2250", nullptr},
    {"CUSTOM", "custom", nullptr},         {"TM6710", "tm6710", nullptr},
    {"SIM200", "sim200", nullptr},         {"BASLER", "basler", nullptr},
    {"SU320", "su320", nullptr},           {"DGFLY640", "dgfly640", nullptr},
    {"DGFLY1024", "dgfly1024", nullptr},   {"IMPERXVGA", "imperxvga", nullptr},
    {"ADIMEC1000", "adimec1000", nullptr}, {"A311F", "a311f", nullptr},
    {"A312F", "a312f", nullptr},           {"TM6740", "tm6740", nullptr},
    {"DGFLY6200", "dgfly6200", nullptr},   {"SCA640", "sca640", nullptr},
    {"ADIMEC4050", "adimec4050", nullptr}, {"ADIMEC4150", "adimec4150", nullptr},
    {"PIA640", "pia640", nullptr},         {"E2V7899", "e2v7899", nullptr},
    {"PIA1000", "pia1000", nullptr},       {"SCA640G", "sca640g", nullptr},
    {"A504K", "a504k", nullptr},
};
static_assert(std::size(camera_types) == SB_CAM_COUNT);

constexpr NamedCode camera_aligns[] = {
    {"Default", "default", nullptr}, {"Center", "center", nullptr}, {"TopLeft", "topleft", nullptr}};
static_assert(std::size(camera_aligns) == SB_ALIGN_COUNT);

// Row 0 has the keyword "none", so the file can name code 0 explicitly here, as in the
// frame-grabber and board tables but not in the system or camera tables.
constexpr NamedCode light_types[] = {
    {"Unknown", "none", nullptr}, {"HeNe", "hene", nullptr},       {"Diode", "diode", nullptr},
    {"White", "white", nullptr},  {"Special", "special", nullptr}, {"LED", "led", nullptr},
};
static_assert(std::size(light_types) == SB_LIGHT_COUNT);

// Row 0 has no keyword here, so the file cannot choose LLC instrument code 0.
constexpr NamedCode llc_instrs[] = {
    {"None", nullptr, nullptr},
    {"DD100MC", "dd100mc", nullptr},
    {"DD100MC_B", "dd100mc_b", nullptr},
    {"TUNDRA", "tundra", nullptr},
};
static_assert(std::size(llc_instrs) == SB_LLC_COUNT);

constexpr NamedCode pos_instrs[] = {
    {"None", nullptr, nullptr},        {"Orbex", "orbex", nullptr},
    {"QDI", "qdi", nullptr},           {"Heid", "heid", nullptr},
    {"LCDMI", "lcdmi", nullptr},       {"MicroLYNX", "microlynx", nullptr},
    {"ZEncoder", "zencoder", nullptr}, {"USDED2", "usded2", nullptr},
    {"QDI51", "qdi51", nullptr},       {"METRONICS", "metronics", nullptr},
    {"KTXQDI51", "ktxqdi51", nullptr}, {"Renishaw_StepNet", "renishaw_stepnet", nullptr},
    {"StepNet", "stepnet", nullptr},
};
static_assert(std::size(pos_instrs) == SB_POS_COUNT);

constexpr NamedCode temp_sensors[] = {{"None", nullptr, nullptr}, {"Euro2216e", "euro2216e", nullptr}};
static_assert(std::size(temp_sensors) == SB_TEMP_COUNT);

// Maps a code to its display name. A negative code, or one past the end, is clamped to 0, so the
// result is row 0's name and never null. With 13 frame-grabber rows, codes -1 and 13 both give
// "None". The pointer is to a string literal and lives for the whole process.
const char *name_in(std::span<const NamedCode> table, int code)
{
    if (code < 0 || static_cast<size_t>(code) >= table.size())
        code = 0;
    return table[static_cast<size_t>(code)].name;
}

} // namespace

// The accessors hand out spans over the static rows, so callers get the row count along with the
// data; each span stays valid for the whole process.
std::span<const NamedCode> frame_grabber_table()
{
    return frame_grabbers;
}
std::span<const NamedCode> instr_board_table()
{
    return instr_boards;
}
std::span<const NamedCode> sys_type_table()
{
    return sys_types;
}
std::span<const NamedCode> camera_type_table()
{
    return camera_types;
}
std::span<const NamedCode> camera_align_table()
{
    return camera_aligns;
}
std::span<const NamedCode> light_type_table()
{
    return light_types;
}
std::span<const NamedCode> llc_instr_table()
{
    return llc_instrs;
}
std::span<const NamedCode> pos_instr_table()
{
    return pos_instrs;
}
std::span<const NamedCode> temp_sensor_table()
{
    return temp_sensors;
}

// Scans rows in code order and returns the index of the first row whose keyword or alias equals
// the word byte for byte. The compare is case-sensitive, so the caller lower-cases first. Null
// keywords and aliases are skipped. For sys_types, "tundra" and "pika" both give 14.
int code_of_keyword(std::span<const NamedCode> table, std::string_view lower)
{
    for (size_t i = 0; i < table.size(); ++i) {
        const NamedCode &c = table[i];
        if ((c.keyword != nullptr && lower == c.keyword) || (c.alias != nullptr && lower == c.alias))
            return static_cast<int>(i);
    }
    // No keyword or alias in these tables is empty, so an empty word also ends here.
    return -1;
}

} // namespace qx::cal

using namespace qx::cal;

// Each C entry point runs in a function-try-block so that no exception reaches the C caller; if
// one is thrown, the result of qx::c_entry_failed is returned instead of a name.
const char *sb_frame_grabber_name(int code)
try {
    return name_in(frame_grabbers, code);
} catch (...) {
    return qx::c_entry_failed("");
}
const char *sb_instr_board_name(int code)
try {
    return name_in(instr_boards, code);
} catch (...) {
    return qx::c_entry_failed("");
}
const char *sb_sys_type_name(int code)
try {
    return name_in(sys_types, code);
} catch (...) {
    return qx::c_entry_failed("");
}
const char *sb_camera_type_name(int code)
try {
    return name_in(camera_types, code);
} catch (...) {
    return qx::c_entry_failed("");
}
const char *sb_camera_align_name(int code)
try {
    return name_in(camera_aligns, code);
} catch (...) {
    return qx::c_entry_failed("");
}
const char *sb_light_type_name(int code)
try {
    return name_in(light_types, code);
} catch (...) {
    return qx::c_entry_failed("");
}
const char *sb_llc_instr_name(int code)
try {
    return name_in(llc_instrs, code);
} catch (...) {
    return qx::c_entry_failed("");
}
const char *sb_pos_instr_name(int code)
try {
    return name_in(pos_instrs, code);
} catch (...) {
    return qx::c_entry_failed("");
}
const char *sb_temp_sensor_name(int code)
try {
    return name_in(temp_sensors, code);
} catch (...) {
    return qx::c_entry_failed("");
}
