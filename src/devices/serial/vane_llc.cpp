// The external light-level instrument: short ASCII commands, echoed back, with a
// value line after most of them.  Type 1 ends lines in LF, type 2 in CR LF.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/serial/link_open.h"
#include "devices/serial/llc_seams.h"
#include "devices/serial/serial_devices.h"
#include "devices/serial/stale_input.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/common.h"
#include "qx/serial.h"

namespace qx::serial {

namespace {

// The last level the instrument accepted, written only by vane_llc_write and read by
// vane_llc_output; being atomic, its loads and stores need no lock.
std::atomic<int> output_level{0};

// One line without its CR and LF; false on a read failure or an endless line.
bool read_line(ByteSource &src, std::string &line)
{
    line.clear();
    for (;;) {
        uint8_t b = 0;
        if (!src.read(&b, 1))
            return false;
        if (b == '\n')
            return true;
        // A CR is skipped wherever it appears, so type 1 LF and type 2 CR LF endings give the same
        // text.
        if (b == '\r')
            continue;
        // The size is checked before appending, so a line of exactly VANE_LINE_MAX characters
        // passes and one more non-LF byte fails the read.
        if (line.size() >= VANE_LINE_MAX)
            return false;
        line.push_back(static_cast<char>(b));
    }
}

// The decimal value after the first colon; false when there is no colon.
bool value_after_colon(const std::string &line, int &value)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    // Scanning through c_str stops at its terminating NUL, so a colon at the end gives no digits,
    // value 0 and true.
    const char *p = line.c_str() + colon + 1;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    long long v = 0;
    // Digits stop being taken once v reaches 1e11, so v * 10 + 9 stays well inside long long;
    // "Pos: 99999999999999" reads 100000000000, then clamps to 2147483647 (or -2147483647 with a
    // minus sign).
    while (*p >= '0' && *p <= '9' && v < 100000000000LL)
        v = v * 10 + (*p++ - '0');
    if (v > 2147483647LL)
        v = 2147483647LL;
    value = static_cast<int>(neg ? -v : v);
    return true;
}

// The light output memory shared with the Tundra board: the last level written.
int light_output()
{
    return output_level.load();
}

void set_light_output(int level)
{
    output_level.store(level);
}

} // namespace

// Type 1 reads three lines: an echo that must equal the command, a value line (skipped for "D")
// and a last line whose text is not checked. Type 2 reads the echo, then the first non-empty line,
// parsed by the command's first letter. Value starts at 0 so every early return leaves it set.
int vane_decode(ByteSource &src, int type, std::string_view command, int &value)
{
    value = 0;
    std::string line;
    if (type == SB_LLC_DD100MC) {
        if (!read_line(src, line) || line != command)
            return ERR_LLC_INSTR_COMM;
        if (command != "D") {
            if (!read_line(src, line) || !value_after_colon(line, value))
                return ERR_LLC_INSTR_COMM;
        }
        if (!read_line(src, line))
            return ERR_LLC_INSTR_COMM;
        return 0;
    }
    if (type != SB_LLC_DD100MC_B)
        return ERR_INVALID_PARAM;
    if (!read_line(src, line))
        return ERR_LLC_INSTR_COMM;
    // Only first characters are compared, so an echo "S250" matches any S command; an empty
    // command or echo, or a different letter, returns 0 with value 0 without reading further.
    if (command.empty() || line.empty() || line[0] != command[0])
        return 0;
    // Blank lines between the echo and the answer are skipped.
    do {
        if (!read_line(src, line))
            return ERR_LLC_INSTR_COMM;
    } while (line.empty());
    switch (command[0]) {
    case 'F':
    case 'S':
        return value_after_colon(line, value) ? 0 : ERR_LLC_INSTR_COMM;
    case 'H':
        if (line == "Done")
            return 0;
        // A line starting with "Pos:" always succeeds, with the number after the colon as the
        // value.
        if (line.rfind("Pos:", 0) == 0) {
            value_after_colon(line, value);
            return 0;
        }
        return ERR_LLC_INSTR_COMM;
    default:
        return ERR_LLC_INSTR_COMM;
    }
}

} // namespace qx::serial

using namespace qx::serial;

namespace {

bool known_type(const sys_info_t *instr)
{
    return instr->llcInstrType == SB_LLC_DD100MC || instr->llcInstrType == SB_LLC_DD100MC_B;
}

int initial_exchange(sys_info_t *instr)
{
    const int type = instr->llcInstrType;
    // Type 1 only sets its port time-out; type 2 sends a bare CR and discards whatever input it
    // caused.
    if (type == SB_LLC_DD100MC) {
        if (sio_set_timeout(instr->llcInstrHandle, 20) != 0)
            return ERR_LLC_INSTR_COMM;
    } else {
        int rc = vane_llc_send(instr, "\r");
        if (rc != 0)
            return rc;
        if (sio_clear_buffer(instr->llcInstrHandle) != 0)
            return ERR_LLC_INSTR_COMM;
    }
    int value = 0;
    int rc = vane_llc_send(instr, "F");
    if (rc == 0 && vane_llc_reply(instr, "F", &value) == 0)
        return 0;
    // Any failure of the F probe falls back to H, whose result alone is returned.
    rc = vane_llc_send(instr, "H");
    return rc != 0 ? rc : vane_llc_reply(instr, "H", &value);
}

} // namespace

int vane_llc_output(void)
try {
    return light_output();
} catch (...) {
    return qx::c_entry_failed();
}

int vane_llc_open(sys_info_t *instr)
try {
    if (!instr || !known_type(instr) || !instr->llcInstrComm)
        return ERR_INVALID_PARAM;
    // The DD100MC says why its line settings were refused; the B model answers
    // within its own read time-out.
    static constexpr LinkOpen dd100mc{
        {.baud = 9600}, nullptr, "serial setup failed: %s\n", ERR_LLC_INSTR_COMM};
    // Only the B model gets a read time-out of 40 here.
    static constexpr LinkOpen dd100mc_b{
        {.baud = 9600, .readTimeout = 40}, nullptr, nullptr, ERR_LLC_INSTR_COMM};
    return open_link(instr->llcInstrComm, &instr->llcInstrHandle,
                     instr->llcInstrType == SB_LLC_DD100MC ? dd100mc : dd100mc_b);
} catch (...) {
    return qx::c_entry_failed();
}

int vane_llc_close(sys_info_t *instr)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    if (instr->llcInstrHandle == INVALID_HANDLE_VALUE)
        return ERR_INVALID_PARAM; // a closed port, as for every operation
    return sio_close(&instr->llcInstrHandle) == 0 ? 0 : ERR_LLC_INSTR_COMM;
} catch (...) {
    return qx::c_entry_failed();
}

int vane_llc_send(sys_info_t *instr, const char *command)
try {
    if (!instr || !command || !known_type(instr) || instr->llcInstrHandle == INVALID_HANDLE_VALUE)
        return ERR_INVALID_PARAM;
    // The length limit applies before the terminator is added, so up to VANE_LINE_MAX + 1 bytes go
    // out.
    std::string out(command);
    if (out.size() > VANE_LINE_MAX)
        return ERR_INVALID_PARAM;
    // Only S commands get a terminator, LF for type 1 and CR for type 2; all others are sent as
    // given.
    if (!out.empty() && out[0] == 'S')
        out.push_back(instr->llcInstrType == SB_LLC_DD100MC ? '\n' : '\r');
    // Pairs with mark_failed_read in vane_llc_reply, which flags the handle after a bad reply.
    clear_after_failed_read(instr->llcInstrHandle);
    int written = 0;
    const int rc = sio_send_data(instr->llcInstrHandle, out.data(), static_cast<int>(out.size()), &written);
    // The B model pauses 100 ms after every send, failed or not.
    if (instr->llcInstrType == SB_LLC_DD100MC_B)
        qx::platform::sleep_ms(100);
    return rc == 0 ? 0 : ERR_LLC_INSTR_COMM;
} catch (...) {
    return qx::c_entry_failed();
}

int vane_llc_reply(sys_info_t *instr, const char *command, int *value)
try {
    if (!instr || !command || !known_type(instr) || instr->llcInstrHandle == INVALID_HANDLE_VALUE)
        return ERR_INVALID_PARAM;
    PortSource src(instr->llcInstrHandle, 0);
    int v = 0;
    int rc = vane_decode(src, instr->llcInstrType, command, v);
    // The value is stored even when decoding fails, so callers see 0 or whatever was parsed.
    if (value)
        *value = v;
    if (rc != 0) {
        // The rest of a bad reply would be read as the next one's.
        (void)sio_clear_buffer(instr->llcInstrHandle);
        mark_failed_read(instr->llcInstrHandle);
    } else if (instr->llcInstrType == SB_LLC_DD100MC_B) {
        qx::platform::sleep_ms(100);
        if (sio_clear_buffer(instr->llcInstrHandle) != 0)
            rc = ERR_LLC_INSTR_COMM;
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int vane_llc_write(sys_info_t *instr, int value)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    // This check comes before the type check, so even SB_LLC_NONE gets ERR_HW_FAIL on a board that
    // is not initialised.
    auto initialised = llc_seams().tundra_initialised;
    // The hardware layer's "not initialised" status is no error code of ours.
    if (!initialised || !initialised())
        return ERR_HW_FAIL;
    if (instr->llcInstrType == SB_LLC_NONE)
        return 0;
    if (!known_type(instr))
        return ERR_INVALID_LLC_INSTR;
    char cmd[24];
    // the buffer holds the longest text
    (void)std::snprintf(cmd, sizeof cmd, "S%d", value);
    int rc = vane_llc_send(instr, cmd);
    if (rc == 0)
        rc = vane_llc_reply(instr, cmd, nullptr);
    // Only a send and reply that both succeed update the shared level.
    if (rc == 0)
        set_light_output(value);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int vaneInitLLC(sys_info_t *instr)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    switch (instr->llcInstrType) {
    case SB_LLC_NONE:
        u_msg_sink("vaneInitLLC: No LLC hardware.  SW LLC Unavailable.\n");
        return 0;
    case SB_LLC_DD100MC:
    case SB_LLC_DD100MC_B:
        break;
    default:
        return ERR_INVALID_LLC_INSTR;
    }
    // Closing first lets a second init reopen the port; on an already closed handle this just
    // returns ERR_INVALID_PARAM, which is ignored.
    vane_llc_close(instr);
    int rc = vane_llc_open(instr);
    if (rc != 0)
        return rc;
    rc = initial_exchange(instr);
    if (rc != 0) {
        // After a failed exchange only the B model is closed; a DD100MC port stays open.
        if (instr->llcInstrType == SB_LLC_DD100MC_B)
            vane_llc_close(instr);
        return rc;
    }
    // A first level the instrument refuses leaves it closed, but the board goes on.
    if (vane_llc_write(instr, instr->llcRange[0]) != 0)
        vane_llc_close(instr);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
