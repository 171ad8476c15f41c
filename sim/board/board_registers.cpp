// The board's plain commands as registers: a command that only reads or writes one
// field of the board's state is a row here; commands with behaviour of their own are
// answered in board_emulator.cpp and scanner_state.cpp.
#include <string_view>
#include <variant>

#include "board_emulator.h"
#include "common/byte_order.h"

namespace qx::sim {
namespace {

// Chooses what Apply does with a row's field; an int field is incremented whatever the access, and
// for the other field types any access other than read is treated as a write.
enum class Access {
    read,  // the answer carries the field (big-endian where wider than a byte)
    write, // the request's payload sets the field
    count, // every request counts one
};

using Field = std::variant<uint8_t BoardState::*, uint16_t BoardState::*, uint32_t BoardState::*,
                           int BoardState::*, Bytes BoardState::*>;

// One table row: the op that answer_register matches exactly and case-sensitively, the action, and
// the BoardState member it touches. The member pointer's type picks the Field alternative, and so
// the byte width Apply reads or writes.
struct Register {
    std::string_view op; // the command's name without family prefix and _CMD
    Access access;
    Field field;
};

using S = BoardState;
// Searched in order, and the first row whose op matches wins. A field often appears twice, once
// per direction, so a SET stores the value that the matching READ later returns.
const Register registers[] = {
    {"SW_VERSION", Access::read, &S::swVersion},
    {"POWER_CHK", Access::read, &S::powerChk},
    {"SYSERR", Access::read, &S::sysErr},
    {"RESET_UART", Access::count, &S::uartResets},
    {"EE_SERIAL_SET", Access::write, &S::serial},
    {"EE_SERIAL_READ", Access::read, &S::serial},
    {"EE_CAMERA_SET", Access::write, &S::camera},
    {"EE_CAMERA_READ", Access::read, &S::camera},
    {"EE_LIGHT_SET", Access::write, &S::light},
    {"EE_LIGHT_READ", Access::read, &S::light},
    {"EE_SYSTEM_SET", Access::write, &S::system},
    {"EE_SYSTEM_READ", Access::read, &S::system},
    {"EE_SYSDATE_SET", Access::write, &S::sysDate},
    {"EE_SYSDATE_READ", Access::read, &S::sysDate},
    {"EE_INSTRBD_SET", Access::write, &S::instrBd},
    {"EE_INSTRBD_READ", Access::read, &S::instrBd},
    {"ADC_P12_READ", Access::read, &S::adcP12},
    {"ADC_N15_READ", Access::read, &S::adcN15},
    {"ADC_P15_READ", Access::read, &S::adcP15},
    {"ADC_P200_READ", Access::read, &S::adcP200},
    {"LLC_MODE_READ", Access::read, &S::llcMode},
    {"LLC_STABLE", Access::read, &S::llcStable},
    {"RAMP_DAC", Access::write, &S::rampDac},
    {"RAMP_COMP_LOAD", Access::write, &S::rampCompLoad},
    {"PZT_POWER", Access::write, &S::pztPower},
    {"PZT_CHK", Access::read, &S::pztChk},
    {"PZT_TYPE", Access::write, &S::pztType},
    {"PZT3_DISCONNECT", Access::write, &S::pzt3Disconnect},
    {"ZOOMPOS_REPORT", Access::write, &S::zoomReports},
    {"TURRETPOS_REPORT", Access::write, &S::turretReports},
    {"CHANGE_ALIGNVIEW", Access::write, &S::alignView},
    {"CHANGE_RINGSPOT", Access::write, &S::ringSpot},
    {"WAND", Access::write, &S::wand},
    {"WAND_MOTION", Access::read, &S::wandMotion},
    {"WAND_MODE", Access::read, &S::avMode},
    {"WAND_MODE2", Access::read, &S::wandMode2},
    {"LOCK_POS", Access::write, &S::lockPos},
    {"VIDEO_PR", Access::count, &S::videoPr},
    {"SHUTTER_STATE", Access::write, &S::shutterState},
    {"SHUTTER_OUTPUT", Access::write, &S::shutterOutput},
    {"LCZDRIVE", Access::write, &S::lczDrive},
    {"EXPANSION_BD", Access::read, &S::expansionBd},
    {"CAMERA_RES", Access::write, &S::cameraRes},
    {"CUSTOM_CAMERA", Access::write, &S::customCamera},
    {"ORBEX_INIT", Access::read, &S::orbexInit},
    {"ORBEX", Access::read, &S::orbex},
    {"PZT3", Access::read, &S::pzt3},
    {"PZT3_STATUS", Access::read, &S::pzt3Status},
    {"PZT3_PWRCHK", Access::read, &S::pzt3PwrChk},
    {"DD_VOLTCHK", Access::read, &S::ddVolt},
    {"PC_READ", Access::read, &S::pcRead},
    {"PC_ADC_SET", Access::write, &S::pcAdcSet},
    {"PC_RAMP_DONE", Access::count, &S::pcRampDone},
    {"PIFOC_RESET", Access::write, &S::pifocReset},
};

// Visitor applied to one row: s is the state being changed, a the request payload, and d the
// answer bytes being built.
struct Apply {
    BoardState &s;
    Access access;
    const uint8_t *a;
    std::size_t payload; // request payload bytes
    Bytes &d;

    void operator()(uint8_t S::*f) const
    {
        if (access == Access::read)
            d.push_back(s.*f);
        else
            s.*f = a[0];
    }
    // Two bytes, high byte first, in both directions. Reading 0x1234 appends 0x12 then 0x34, and a
    // write of 0x12 0x34 stores 0x1234 from a's first two bytes.
    void operator()(uint16_t S::*f) const
    {
        if (access == Access::read)
            append_be16(d, s.*f);
        else
            s.*f = get_be16(a);
    }
    void operator()(uint32_t S::*f) const
    {
        if (access == Access::read)
            append_be32(d, s.*f);
        else
            s.*f = get_be32(a);
    }
    // Every int field is a counter: each matching request adds one, reads nothing from a and
    // writes nothing to d.
    void operator()(int S::*f) const { ++(s.*f); }
    // Byte-string fields are copied whole. A read replaces d with the stored bytes, dropping
    // anything d already held. A write stores exactly payload bytes from a, so the stored length
    // follows the request.
    void operator()(Bytes S::*f) const
    {
        if (access == Access::read)
            d = s.*f;
        else
            (s.*f).assign(a, a + payload);
    }
};

} // namespace

// Linear scan of the table by op. On a hit the row's action runs and true is returned; otherwise s
// and d are left as they were and false is returned.
bool BoardEmulator::answer_register(BoardState &s, std::string_view op, std::size_t payload, const uint8_t *a,
                                    Bytes &d)
{
    for (const auto &r : registers) {
        if (r.op == op) {
            std::visit(Apply{s, r.access, a, payload, d}, r.field);
            return true;
        }
    }
    return false;
}

} // namespace qx::sim
