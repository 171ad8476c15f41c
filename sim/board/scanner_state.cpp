// The board's scanner: the PIFOC level it holds, its leakage and compensation
// readings, and the FTP board's position interferometer.
#include <chrono>

#include "board_emulator.h"
#include "common/byte_order.h"
#include "platform/clock.h"

namespace qx::sim {

bool BoardEmulator::answer_scanner(BoardState &s, std::string_view op, const uint8_t *a, Bytes &d)
{
    if (op == "PIFOC_LEVEL") {
        s.pifocLevel.assign(a, a + 2);
        // With no ramp playing the scanner sits at the level set.
        if (!playing(
                s, std::chrono::duration_cast<std::chrono::nanoseconds>(qx::platform::clock().now()).count()))
            s.playSlot = -1;
        s.scannerHold = static_cast<uint16_t>(a[0] << 8 | a[1]);
    } else if (op == "READ_QDI_LOCKEDP") {
        d.push_back(s.qdiLocked);
    } else if (op == "READ_QDI_MEASERR") {
        d.push_back(s.qdiMeasErr);
    } else if (op == "RESET_QDI") {
        ++s.qdiResets;
        s.qdiMeasErr = 0;
    } else {
        return false;
    }
    return true;
}

void BoardEmulator::set_pifoc_leakage(int32_t counts)
{
    Bytes r{4}; // no shift: the counts as they are
    append_be32(r, static_cast<uint32_t>(counts));
    with_state([&](BoardState &s) { s.adcRead[1] = r; });
}

void BoardEmulator::set_pifoc_comp(int16_t a, int16_t b, const std::array<int32_t, 5> &readings)
{
    Bytes r;
    append_be16(r, static_cast<uint16_t>(a));
    append_be16(r, static_cast<uint16_t>(b));
    for (int32_t v : readings)
        append_be32(r, static_cast<uint32_t>(v));
    r.push_back(4); // no shift
    with_state([&](BoardState &s) { s.pcRead = r; });
}

void BoardEmulator::set_qdi(bool locked, bool measurementError)
{
    with_state([&](BoardState &s) {
        s.qdiLocked = locked ? 1 : 0;
        s.qdiMeasErr = measurementError ? 1 : 0;
    });
}

} // namespace qx::sim
