// The serial motion controller's line framing: checksum, send with ACK/NAK retries,
// and the reader that sorts replies from unsolicited messages.
#include "motion/nova_link.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devices/serial/stale_input.h"
#include "motion/motion_internal.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/serial.h"

namespace {

constexpr int kSendTries = 5;
// Unsolicited lines dropped while one answer is awaited: a controller streaming
// reports cannot hold the caller for ever, whatever the clock does.
constexpr int kMaxDroppedLines = 64;

struct Command {
    const char *code;
    const char *name;
};

const Command commands[] = {
    {"  ", "MC_INVALID_CMD"},
    {"AA", "MC_AXIS_ACCEL_CMD"},
    {"AS", "MC_AXIS_SS_RATE_CMD"},
    {"AR", "MC_AXIS_RATE_CMD"},
    {"MM", "MC_AXIS_MOVE_MODE_CMD"},
    {"FE", "MC_ENABLE_FKEY_CMD"},
    {"FD", "MC_DISABLE_FKEY_CMD"},
    {"JE", "MC_ENABLE_JOYSTICK_CMD"},
    {"JD", "MC_DISABLE_JOYSTICK_CMD"},
    {"PE", "MC_ENABLE_POS_REPORT_CMD"},
    {"PD", "MC_DISABLE_POS_REPORT_CMD"},
    {"MV", "MC_MOVE_AXIS_CMD"},
    {"FH", "MC_FIND_AXIS_HOME_CMD"},
    {"GH", "MC_GO_AXIS_HOME_CMD"},
    {"ST", "MC_STOP_AXIS_CMD"},
    {"RS", "MC_GET_STATUS_CMD"},
    {"RP", "MC_GET_AXES_POS_CMD"},
    {"RR", "MC_GET_REVISION_CMD"},
    {"RE", "MC_GET_ERRNO_CMD"},
    {"JN", "MC_EE_JOY_CMD"},
    {"ZD", "MC_EE_Z_DIV_CMD"},
    {"GA", "MC_EE_GOT_AXIS_CMD"},
    {"GE", "MC_EE_GOT_ENC_CMD"},
    {"HT", "MC_EE_HOME_TYPE_CMD"},
    {"GL", "MC_EE_GOT_LMTS_CMD"},
    {"LD", "MC_EE_LMT_DELAY_CMD"},
    {"LP", "MC_EE_LMT_POL_CMD"},
    {"HD", "MC_EE_HOME_DIR_CMD"},
    {"DV", "MC_EE_DR_VCC_CMD"},
    {"DR", "MC_EE_DR_REV_CMD"},
    {"PR", "MC_EE_PROG_REV_CMD"},
    {"MR", "MC_EE_MAN_REV_CMD"},
    {"DO", "MC_EE_DR_ON_CMD"},
    {"DL", "MC_EE_DR_LOW_CMD"},
    {"SK", "MC_EE_STK_K_CMD"},
    {"MS", "MC_EE_MAN_SS_CMD"},
    {"MA", "MC_EE_MAN_ACCEL_CMD"},
    {"PS", "MC_EE_PROG_SS_CMD"},
    {"PA", "MC_EE_PROG_ACCEL_CMD"},
    {"AL", "MC_EE_AVOID_LO_CMD"},
    {"AH", "MC_EE_AVOID_HI_CMD"},
    {"MU", "MC_EE_MULT_CMD"},
    {"PT", "MC_EE_PD_TIME_CMD"},
    {"NM", "MC_EE_NAME_CMD"},
    {"EK", "MC_EE_ENC_RES_CMD"},
    {"SD", "MC_EE_STK_DEAD_CMD"},
    {"ER", "MC_EE_ENC_REV_CMD"},
    {"SA", "MC_EE_STOP_ACCEL_CMD"},
    {"IA", "MC_EE_INIT_AXIS_CMD"},
    {"HL", "MC_EE_HOME_LOC_CMD"},
    {"JZ", "MC_EE_JOY_ZERO_CMD"},
    {"PV", "MC_EE_PROG_RATE_CMD"},
    {"ZR", "MC_EE_Z_RANGE_CMD"},
    {"MC", "MC_MOTION_CHIP_CMD"},
    {"FR", "MC_EE_FINE_RATE_CMD"},
    {"BL", "MC_EE_BACKLASH_CMD"},
    {"FK", "MC_FKEY_CMD"},
    {"RC", "MC_GET_CONFIG_CMD"},
    {"CF", "MC_SET_CONFIG_CMD"},
    {"HS", "MC_AXIS_HOME_STATE_CMD"},
    {"ZH", "MC_Z_AXIS_HOME_CMD"},
    {"SF", "MC_SET_AXIS_CONFIG_CMD"},
    {"GC", "MC_GET_AXIS_CONFIG_CMD"},
    {"AJ", "MC_SET_AXIS_JOY_CMD"},
    {"JL", "MC_SET_LEFT_JOY_CMD"},
    {"AP", "MC_SET_AXIS_POSREP_CMD"},
    {"DF", "MC_EE_DR_OFF_CMD"},
    {"SC", "MC_EE_STK_CROSS_CMD"},
};
static_assert(std::size(commands) == 68);

bool starts_with_code(const char *line, const char *code)
{
    return line[0] == code[0] && line[0] != '\0' && line[1] == code[1];
}

} // namespace

namespace qx::motion::nova {

// Reads one line (terminator removed) of at most max bytes.  ERR_MC_RECV_TIMEOUT
// when a byte does not come, ERR_MC_RECV_FAILED for an overlong line (the port is
// cleared so the rest of it does not pose as the next line).
int read_line(qx_handle_t port, std::string &line, std::size_t max, long long deadline_ms)
{
    line.clear();
    for (;;) {
        if (qx::platform::now_ms() > deadline_ms)
            return ERR_MC_RECV_TIMEOUT;
        char c = 0;
        int got = 0;
        if (sio_read_data(port, &c, 1, &got) != 0 || got != 1)
            return ERR_MC_RECV_TIMEOUT;
        if (c == '\r' || c == '\n')
            return 0;
        if (line.size() >= max) {
            sio_clear_buffer(port);
            return ERR_MC_RECV_FAILED;
        }
        line.push_back(c);
    }
}

int classify_line(std::string &text, int mode, char *code, int *state, bool &clear)
{
    clear = false;
    if (text.empty() || text.back() != mc_nova_checksum(text.data(), static_cast<int>(text.size()) - 1))
        return ERR_MC_RECV_FAILED;
    text.pop_back();
    const char *line = text.c_str();
    if (mode == 0 && !text.empty() && text[0] == MC_NOVA_ACK)
        return 0;
    if (mode == 0 && !text.empty() && text[0] == MC_NOVA_NAK)
        return ERR_MC_NAK;
    if (mode == 1 && code && starts_with_code(line, code))
        return 0;
    const bool ep = starts_with_code(line, "EP"), el = starts_with_code(line, "EL");
    if (ep && state)
        *state = MC_STATE_ESTOP;
    if (el && state)
        *state = MC_STATE_RESET;
    const bool known = ep || el || starts_with_code(line, "RP") || starts_with_code(line, "RF");
    if (known && mode == 2) {
        code[0] = line[0];
        code[1] = line[1];
        code[2] = '\0';
        return 0;
    }
    if (known)
        return kDropLine;
    clear = true; // an unexpected line: the next exchange starts clean
    return ERR_MC_RECV_FAILED;
}

// After a failed read, what arrives until the line has been quiet for 100 ms is no
// answer to the next command: it is dropped, except that an emergency stop or reset
// report still reaches the state.
void drop_after_failed_read(mc_info_t *mci)
{
    if (!qx::serial::take_failed_read(mci->handle))
        return;
    const long long deadline = qx::platform::now_ms() + 2000;
    for (int i = 0; i < kMaxDroppedLines; ++i) {
        unsigned char first = 0;
        if (!qx::serial::read_byte_within(mci->handle, 100, first))
            return;
        if (first == '\r' || first == '\n')
            continue;
        std::string text;
        if (read_line(mci->handle, text, MC_NOVA_LINE_MAX, deadline) != 0)
            break;
        text.insert(text.begin(), static_cast<char>(first));
        bool clear = false;
        (void)classify_line(text, 0, nullptr, &mci->state, clear);
    }
    sio_clear_buffer(mci->handle);
}

int copy_line(const std::string &text, char *line)
{
    // A line whose checksum was wrong still holds it: it may be one character longer
    // than the buffer's text.
    const std::size_t n = std::min<std::size_t>(text.size(), MC_NOVA_LINE_MAX);
    std::memcpy(line, text.data(), n);
    line[n] = '\0';
    return static_cast<int>(n);
}

} // namespace qx::motion::nova

extern "C" {

char mc_nova_checksum(const char *text, int n)
try {
    unsigned sum = 0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<unsigned char>(text[i]);
    return static_cast<char>(((sum & 0xFF) & 0x3F) | 0x40);
} catch (...) {
    return qx::c_entry_failed(char(0));
}

const char *mc_nova_cmd_name(const char *code)
try {
    if (code)
        for (std::size_t i = 1; i < std::size(commands); ++i)
            if (std::strncmp(code, commands[i].code, 2) == 0)
                return commands[i].name;
    return commands[0].name;
} catch (...) {
    return qx::c_entry_failed("");
}

int mc_nova_send(mc_info_t *mci, const char *text)
try {
    if (!mci || !text)
        return ERR_INVALID_PARAM;
    std::string line = text;
    line.push_back(mc_nova_checksum(text, static_cast<int>(line.size())));
    line.push_back('\n');
    qx::motion::nova::drop_after_failed_read(mci);
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        int written = 0;
        if (sio_send_data(mci->handle, line.data(), static_cast<int>(line.size()), &written) != 0 ||
            written != static_cast<int>(line.size()))
            return ERR_MC_SEND_FAILED;
        char answer[MC_NOVA_LINE_MAX + 1];
        int length = sizeof answer;
        int rc = mc_nova_recv(mci, answer, &length, 0, nullptr, &mci->state);
        if (rc == ERR_MC_NAK)
            continue;
        return rc;
    }
    return ERR_MC_RECV_FAILED;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_nova_recv(mc_info_t *mci, char *line, int *length, int mode, char *code, int *state)
try {
    if (!mci || !line || !length || mode < 0 || mode > 2 || (mode != 0 && !code))
        return ERR_INVALID_PARAM;
    *length = 0;
    // The caller's line holds MC_NOVA_LINE_MAX characters and the NUL, which takes
    // the place of the checksum.
    constexpr std::size_t capacity = MC_NOVA_LINE_MAX + 1;
    int timeout_s = 0;
    if (sio_get_timeout(mci->handle, &timeout_s) != 0 || timeout_s <= 0)
        timeout_s = 2;
    // one bound for the whole call: dropped reports do not renew it
    const long long deadline = qx::platform::now_ms() + timeout_s * 1000LL;
    std::string text;
    for (int dropped = 0; dropped <= kMaxDroppedLines; ++dropped) {
        // the checksum takes the place of the terminator in the caller's buffer
        if (int rc = qx::motion::nova::read_line(mci->handle, text, capacity, deadline); rc != 0) {
            qx::serial::mark_failed_read(mci->handle);
            return rc;
        }
        bool clear = false;
        const int rc = qx::motion::nova::classify_line(text, mode, code, state, clear);
        if (clear)
            sio_clear_buffer(mci->handle);
        if (rc != 0 && rc != ERR_MC_NAK && rc != qx::motion::nova::kDropLine)
            qx::serial::mark_failed_read(mci->handle);
        if (rc == qx::motion::nova::kDropLine)
            continue;
        *length = qx::motion::nova::copy_line(text, line);
        return rc;
    }
    qx::serial::mark_failed_read(mci->handle);
    return ERR_MC_RECV_TIMEOUT;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
