// The instrument board link: frames, checksums, retries, response kinds.
#include "devices/serial/uz_link.h"

#include <algorithm>
#include <cstring>

#include "common/handle_value.h"
#include "common/text_format.h"
#include "common/trace.h"
#include "devices/serial/link_lock.h"
#include "devices/serial/link_open.h"
#include "devices/serial/stale_input.h"
#include "devthread/devthread.h"
#include "platform/c_entry.h"
#include "platform/serial_port.h"
#include "qx/common.h"
#include "qx/devthread.h"

namespace qx::serial {
namespace {

std::optional<Family> family_of_port(qx_handle_t port, sys_info_t **owner = nullptr)
{
    sys_info_t *r = sb_find_instr_link(port);
    if (owner)
        *owner = r;
    return r ? family_of_board(r->instrBdType) : std::nullopt;
}

const char *or_null(const char *s)
{
    return s ? s : "(null)";
}

} // namespace

namespace {

// One board frame on the trace, named by its code (the count byte's frame has none).
void trace_frame(qx_handle_t port, trace::Direction dir, std::span<const uint8_t> bytes, int code)
{
    const char *name = nullptr;
    if (code == 0xFF)
        name = "ACK";
    else if (code == 0xFE)
        name = "NAK";
    else if (code >= 0)
        name = ur_cmd_str(port, code);
    trace::frame(trace::board, qx::platform::serial_port_name(port), dir, bytes, name ? name : "");
}

// The board's port: 10 s for the count byte (a motor finishing its move), then the
// port's own time-out; each frame traced as it arrives.  Nothing is taken ahead: the
// bytes after a frame belong to the next one.
class BoardPortSource : public PortSource {
  public:
    explicit BoardPortSource(qx_handle_t port) : PortSource(port, 10, Ahead::off) {}
    void received(uint8_t count, const uint8_t *body, int n) override
    {
        if (!trace::on(trace::board))
            return;
        uint8_t frame[1 + UZ_FRAME_SIZE];
        frame[0] = count;
        if (n > 0)
            std::memcpy(frame + 1, body, static_cast<std::size_t>(n));
        trace_frame(port(), trace::Direction::received, {frame, static_cast<std::size_t>(1 + n)},
                    n > 0 ? body[0] : -1);
    }
};

} // namespace

int decode_frame(ByteSource &src, Family family, uint8_t *buffer, std::size_t size, int kind, int *length,
                 std::string &detail)
{
    *length = 0;
    detail.clear();
    for (int attempt = 1;; ++attempt) {
        uint8_t count = 0;
        if (!src.first(count)) {
            detail = format("ur_readUZ: timed out on first byte, respType=%d\n", kind);
            return ERR_UZ_RECV_TIMEOUT;
        }
        // A count of 0 or one with the top bit set is no frame's count: a glitch on
        // the line, or the tail of something else.  It is a failed receive; taken as
        // an empty answer it would pass for an ACK and leave the real answer to be
        // read by the next command.
        const int n =
            static_cast<int8_t>(count); // NOLINT(bugprone-signed-char-misuse): the top bit as a sign
        if (n <= 0) {
            src.received(count, buffer, 0);
            detail = format("ur_readUZ: invalid count byte %d, respType=%d\n", count, kind);
            return ERR_UZ_RECV_FAILED;
        }
        if (static_cast<std::size_t>(n) > size)
            return ERR_UZ_RECV_FAILED;
        if (!src.read(buffer, n)) {
            detail = "ur_readUZ: sio_read_data failed\n";
            return ERR_UZ_RECV_TIMEOUT;
        }
        src.received(count, buffer, n);
        const uint8_t calc = checksum(buffer, static_cast<std::size_t>(n - 1));
        if (calc != buffer[n - 1]) {
            detail = format("ur_readUZ: checksum err recv %d calc %d\n", buffer[n - 1], calc);
            return UZ_CHECKSUM_STATUS;
        }
        const int code = buffer[0];
        switch (kind) {
        case UZ_RESP_ACK:
        case UZ_RESP_DATA:
            if (code == 0xFE)
                return UZ_NAK_STATUS;
            if (is_unsolicited(family, code)) {
                if (attempt < 3)
                    continue;
                detail = "ur_readUZ: received unsolicited info\n";
                return ERR_UZ_RECV_FAILED;
            }
            if (kind == UZ_RESP_ACK && code != 0xFF)
                return ERR_UZ_RECV_FAILED;
            break;
        case UZ_RESP_REPORT:
            if (!is_report(family, code)) {
                if (attempt < 3)
                    continue;
                return ERR_UZ_RECV_FAILED;
            }
            break;
        default:
            return 0;
        }
        *length = n;
        return 0;
    }
}

int read_frame(qx_handle_t *port, uint8_t *buffer, std::size_t size, int kind, int *length, int *missing)
{
    if (missing)
        *missing = 0;
    *length = 0;
    sys_info_t *owner = nullptr;
    auto family = family_of_port(*port, &owner);
    if (!owner)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!family)
        return ERR_WRONG_INSTR_BOARD;
    BoardPortSource src(*port);
    std::string detail;
    const int rc = decode_frame(src, *family, buffer, size, kind, length, detail);
    print_detail(detail);
    if (missing)
        *missing = rc != 0 ? src.missing() : 0;
    return rc;
}

int exchange(sys_info_t *instr, Family f, std::string_view op, std::span<const uint8_t> payload,
             std::span<uint8_t> out)
{
    const UzCommand *cmd = find_command(f, command_code(f, op));
    if (!cmd || cmd->reqN != payload.size() + 2)
        return ERR_INVALID_PARAM; // a request this family does not have
    uint8_t frame[UZ_FRAME_SIZE] = {};
    frame[0] = cmd->reqN;
    frame[1] = cmd->code;
    if (!payload.empty())
        std::memcpy(frame + 2, payload.data(), payload.size());
    const bool data = cmd->respN != 0;
    int rc = ur_writeUZ(&instr->instrHandle, cmd->reqN, frame, data, 0);
    if (rc == 0 && data) {
        std::size_t n = std::min<std::size_t>(out.size(), static_cast<std::size_t>(cmd->respN - 2));
        std::memcpy(out.data(), frame + 1, n);
    }
    return rc;
}

} // namespace qx::serial

using namespace qx::serial;

extern "C" {

int ur_readUZ(qx_handle_t *port, uint8_t *buffer, int respKind, int *length)
try {
    if (!port || !buffer || !length)
        return ERR_INVALID_PARAM;
    LinkLock link(*port);
    // A failed read of a report leaves behind at most the rest of a frame cut short;
    // only that is taken before the next request, so the reports queued behind it
    // stay for their readers.  (Every other failure has read its frame whole.)
    int missing = 0;
    const int rc = read_frame(port, buffer, UZ_FRAME_SIZE, respKind, length, &missing);
    if (rc != 0 && missing > 0)
        mark_cut_frame(*port, missing);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int ur_writeUZ(qx_handle_t *port, int n, uint8_t *frame, int expectData, int noChecksum)
try {
    if (!port || !frame)
        return ERR_INVALID_PARAM;
    const int code = frame[1];
    int len = n;
    if (!noChecksum) {
        frame[n] = checksum(frame + 1, static_cast<std::size_t>(n - 1));
        len = n + 1;
    }
    int rc = ERR_UZ_RECV_FAILED;
    // The request and its reply (and any resend) are one exchange on the link.
    LinkLock link(*port);
    // The answer to an earlier command that came after its time-out is no answer to
    // this one.  (Resends below go out without a flush.)
    clear_after_failed_read(*port);
    for (int i = 0; i < 3; ++i) {
        int written = 0;
        if (sio_send_data(*port, frame, len, &written) != 0) {
            u_msg_sink("ur_writeUZ: sio_send_data failed  i=%d  len=%d\n", i, len);
            rc = ERR_UZ_SEND_FAILED;
            break;
        }
        if (qx::trace::on(qx::trace::board))
            trace_frame(*port, qx::trace::Direction::sent, {frame, static_cast<std::size_t>(len)}, code);
        uint8_t answer[UZ_FRAME_SIZE];
        int got = 0;
        rc = read_frame(port, answer, sizeof answer, expectData ? UZ_RESP_DATA : UZ_RESP_ACK, &got);
        if (rc == UZ_NAK_STATUS || rc == UZ_CHECKSUM_STATUS) {
            rc = ERR_UZ_RECV_FAILED;
            continue;
        }
        if (rc != 0 || !expectData)
            break;
        if (got == 0 || answer[0] != code) {
            u_msg_sink("ur_writeUZ: recvd invalid resp  wanted %d  got %d\n", code, got ? answer[0] : -1);
            rc = ERR_UZ_RECV_FAILED;
            break;
        }
        // The count came from the device: only an answer of the command's own length
        // is copied, so the device cannot write past the caller's frame.
        auto family = family_of_board(sb_find_instr_link(*port)->instrBdType);
        const UzCommand *cmd = find_command(*family, code);
        if (!cmd || got != cmd->respN) {
            u_msg_sink("ur_writeUZ: recvd invalid length  wanted %d  got %d\n", cmd ? cmd->respN : 0, got);
            rc = ERR_UZ_RECV_FAILED;
            break;
        }
        std::memcpy(frame, answer, static_cast<std::size_t>(got));
        break;
    }
    if (rc != 0) {
        mark_failed_read(*port);
        u_msg_sink("ur_writeUZ failed: cmd=%s\n", or_null(ur_cmd_str(*port, code)));
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

const char *ur_cmd_str(qx_handle_t port, int code)
try {
    sys_info_t *owner = sb_find_instr_link(port);
    if (!owner)
        return "INVALID_PARAM";
    auto family = family_of_board(owner->instrBdType);
    if (!family) {
        u_msg_sink("ur_cmd_str: unknown instrBdType\n");
        return nullptr;
    }
    auto list = command_list(*family);
    if (code >= 1 && static_cast<std::size_t>(code) < list.size())
        return list[static_cast<std::size_t>(code)].name;
    return *family == Family::jif ? "JIF_INVALID_CMD" : list[0].name;
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

int ur_initUZ(sys_info_t *instr)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    if (!family_of_board(instr->instrBdType))
        return ERR_WRONG_INSTR_BOARD;
    static constexpr LinkOpen board{
        {.baud = 38400}, "ur_initUZ: error initializing %s: %s\n", nullptr, ERR_UZ_COMM};
    return open_link(instr->instrComm, &instr->instrHandle, board, [instr](sio_handle_t h) {
        return dev_add_device(DEV_TYPE_INSTR_BOARD, qx::handle_value(h), instr);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int ur_closeUZ(qx_handle_t *port)
try {
    if (!port || *port == QX_INVALID_HANDLE)
        return ERR_INVALID_PARAM;
    // A port the device thread does not know (it was stopped first, say) is simply
    // closed.
    if (dev_is_registered(qx::handle_value(*port))) {
        if (int rc = dev_remove_device(qx::handle_value(*port)); rc != 0)
            return rc;
    }
    LinkLock link(*port); // an exchange in flight ends first
    return sio_close(port);
} catch (...) {
    return qx::c_entry_failed();
}

int ur_flushUZ(qx_handle_t *port)
try {
    if (!port)
        return ERR_INVALID_PARAM;
    LinkLock link(*port);
    if (sio_clear_buffer(*port) != 0) {
        u_msg_sink("sio_clear_buffer failed.");
        return ERR_UZ_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
