// The Tundra board's hardware layer: registers with shadows, the PZT DAC, ramp
// memory and slots, the zoom motor and the light level output.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "devices/tundra/tundra_link.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/common.h"

namespace qx::power {
namespace {

// The single state shared by every entry point here: handle, register shadows, selected page, DAC
// value, slot table, zoom state and flags.
TundraLink board;

constexpr uint8_t pulse_bits_1 = 0x01 | 0x08 | 0x20; // start, clear stack and ground faults

// Sign-extends the low 14 bits, dropping higher ones: 0x1FFF gives 8191, 0x2000 gives -8192, and
// 0x3FFF gives -1.
int sext14(int v)
{
    v &= 0x3FFF;
    return v >= 0x2000 ? v - 0x4000 : v;
}

bool put8(int reg, uint8_t v)
{
    uint32_t value = v;
    return rtio_in_out(RTIO_WRITE, board.handle, reg, &value, 1) == 0;
}

// v is written only when the transfer succeeds.
bool get8(int reg, uint8_t &v)
{
    uint32_t value = 0;
    if (rtio_in_out(RTIO_READ, board.handle, reg, &value, 1) != 0)
        return false;
    v = static_cast<uint8_t>(value);
    return true;
}

// 16-bit values: low byte to the lower register, high byte to the next.
bool put16(int reg, uint16_t v)
{
    // && stops after a failed low byte, so the high byte is not written in that case.
    return put8(reg, static_cast<uint8_t>(v & 0xFF)) && put8(reg + 1, static_cast<uint8_t>(v >> 8));
}

// Registers 0 and 1 change only in the masked bits; register 1's pulse bits never
// stay set in its shadow.
bool put_masked(int reg, uint8_t mask, uint8_t bits)
{
    // The shadow holds the last value written, so bits outside mask are rewritten as they were
    // rather than read back from the board.
    uint8_t &shadow = board.shadow[reg];
    shadow = static_cast<uint8_t>((shadow & ~mask) | (bits & mask));
    const bool ok = put8(reg, shadow);
    if (reg == 1)
        shadow &= static_cast<uint8_t>(~pulse_bits_1);
    return ok;
}

int status_of(bool ok)
{
    return ok ? TUNDRA_OK : TUNDRA_TRANSFER_FAILED;
}

// Ramp memory is addressed as pages of eight 16-bit words, so address 20 is page 2, word 4.
// Registers 10 and 11 are written only when the page differs from the cached board.page.
bool select_page(uint32_t address)
{
    const int page = static_cast<int>(address >> 3);
    if (page == board.page)
        return true;
    if (!put8(10, static_cast<uint8_t>(page & 0xFF)) || !put8(11, static_cast<uint8_t>(page >> 8)))
        return false;
    // board.page changes only after both bytes are written, so a failed write makes the next call
    // select the page again.
    board.page = page;
    return true;
}

bool write_word(uint32_t address, uint16_t word)
{
    // Word w of the page lives at registers 16+2w (low) and 17+2w (high). Address 20 therefore
    // uses registers 24 and 25.
    return select_page(address) && put16(16 + 2 * static_cast<int>(address & 7), word);
}

bool read_word(uint32_t address, uint16_t &word)
{
    uint8_t lo = 0, hi = 0;
    const int reg = 16 + 2 * static_cast<int>(address & 7);
    if (!select_page(address) || !get8(reg, lo) || !get8(reg + 1, hi))
        return false;
    word = static_cast<uint16_t>(lo | hi << 8);
    return true;
}

// The DAC's current value: the one written last, or, once a ramp has run, the ramp
// word at the board's current address.
bool current_dac(int &value)
{
    // tundraRampStart clears dacValid. Until then the last written value is returned.
    if (board.dacValid) {
        value = board.dacValue;
        return true;
    }
    uint8_t hi = 0, lo = 0;
    uint16_t word = 0;
    // Registers 5 (high) and 4 (low) give the board's current ramp address. The word stored there,
    // sign-extended, is the DAC value.
    if (!get8(5, hi) || !get8(4, lo) || !read_word(static_cast<uint32_t>(hi << 8 | lo), word))
        return false;
    value = sext14(word);
    return true;
}

void verbose(const char *text)
{
    if (board.verbose)
        u_msg_sink("%s", text);
}

// Clears the slots, zoom state and ramp flags. The handle, page, shadows and DAC cache are left
// alone.
void forget_state()
{
    for (auto &s : board.slots)
        s = TundraSlot{};
    board.zoomState = TUNDRA_ZOOM_UNKNOWN;
    board.rampFlags = 0;
}

} // namespace

TundraLink &tundra_link()
{
    return board;
}

bool tundra_write_bits(int reg, uint8_t mask, uint8_t bits)
{
    return put_masked(reg, mask, bits);
}

bool tundra_read8(int reg, uint8_t &value)
{
    return get8(reg, value);
}

// Sets bit 3 of register 0 and then clears it. The second write is skipped if the first fails.
bool tundra_zoom_clear_pulse()
{
    return put_masked(0, 0x08, 0x08) && put_masked(0, 0x08, 0);
}

} // namespace qx::power

using namespace qx::power;

extern "C" {

int tundraHwInit(void)
try {
    forget_state();
    // Set before the writes below, because tundraWritePztDac and tundraWriteLLC refuse to run
    // while it is false.
    board.initialised = true;
    // The page register is not known after a power cycle: the first load selects it.
    board.page = 4095;
    board.shadow[0] = board.shadow[1] = 0;
    const char *failure = nullptr;
    // Unit 0 is opened only when no handle is held. After that the first failing step stops the
    // chain, is printed when verbose, and leaves the board uninitialised.
    if (board.handle == QX_INVALID_HANDLE && rtio_open(0, &board.handle) != 0)
        failure = "tundraHwInit: rtio_open failed\n";
    else if (!put_masked(0, 0xFF, 0))
        failure = "tundraHwInit: motorControl init failed\n";
    else if (!put_masked(1, 0xFF, 0))
        failure = "tundraHwInit: rampControl init failed\n";
    else if (!put_masked(1, 0x08, 0x08))
        failure = "tundraHwInit: tundraClearStackFault failed\n";
    else if (!put_masked(1, 0x20, 0x20))
        failure = "tundraHwInit: tundraClearGroundFault failed\n";
    else if (!tundra_zoom_clear_pulse())
        failure = "tundraHwInit: tundraZoomClearOC failed\n";
    else if (tundraWritePztDac(0xE000) != 0)
        failure = "tundraHwInit: tundraWritePztDac failed\n";
    else if (tundraWriteLLC(0) != 0)
        failure = "tundraHwInit: tundraWriteLLC failed\n";
    if (failure) {
        verbose(failure);
        board.initialised = false;
        return TUNDRA_NOT_INITIALISED;
    }
    return TUNDRA_OK;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

// Every shutdown step is tried even after one fails, and then the handle is closed and state
// cleared. Any failure returns TUNDRA_NOT_INITIALISED.
int tundraHwDone(void)
try {
    int status = TUNDRA_OK;
    if (board.initialised) {
        if (tundraPztPower(0) != 0) {
            verbose("tundraHwDone: tundraPztPower(0) failed\n");
            status = TUNDRA_NOT_INITIALISED;
        }
        if (tundraWriteLLC(0) != 0) {
            verbose("tundraHwDone: tundraWriteLLC(0) failed\n");
            status = TUNDRA_NOT_INITIALISED;
        }
    }
    if (board.handle != QX_INVALID_HANDLE) {
        if (rtio_close(board.handle) != 0) {
            verbose("tundraHwDone: rtio_close failed\n");
            status = TUNDRA_NOT_INITIALISED;
        }
        board.handle = QX_INVALID_HANDLE;
    }
    forget_state();
    board.initialised = false;
    return status;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

int tundraWritePztDac(int value)
try {
    if (!board.initialised)
        return TUNDRA_NOT_INITIALISED;
    if (!put16(14, static_cast<uint16_t>(value & 0xFFFF)))
        return TUNDRA_TRANSFER_FAILED;
    // Cached sign-extended, so 0xE000 is kept as -8192.
    board.dacValue = sext14(value);
    board.dacValid = true;
    return TUNDRA_OK;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

int tundra_set_pzt_dac_slow(int target)
try {
    if (!board.initialised)
        return TUNDRA_NOT_INITIALISED;
    // Only the signed 14-bit range -8192..8191 is accepted.
    if (target < -8192 || target > 8191)
        return TUNDRA_LOAD_REFUSED;
    int current = 0;
    if (!current_dac(current))
        return TUNDRA_TRANSFER_FAILED;
    // One step at a time on the signed 14-bit scale; each value goes out as its
    // 14-bit word.
    const int step = target >= current ? 1 : -1;
    // Writes the current value first, then each value through the target inclusive. From -8192 to
    // -7692 that is 501 writes, and v & 0x3FFF turns -1 into 0x3FFF.
    for (int v = current;; v += step) {
        if (int s = tundraWritePztDac(v & 0x3FFF); s != 0)
            return s;
        if (v == target)
            break;
    }
    return TUNDRA_OK;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

int tundraPztPower(int on)
try {
    if (!board.initialised)
        return TUNDRA_NOT_INITIALISED;
    // Off: the DAC steps down to -8192, then bits 0x14 and then 0x40 of register 1 are cleared.
    // On: the fault-clear pulses run, 0x40 is set, the DAC steps to -7692, and only then is 0x14
    // set.
    if (!on) {
        if (int s = tundra_set_pzt_dac_slow(-8192); s != 0)
            return s;
        return status_of(put_masked(1, 0x14, 0) && put_masked(1, 0x40, 0));
    }
    if (!put_masked(1, 0x08, 0x08) || !put_masked(1, 0x20, 0x20) || !put_masked(1, 0x40, 0x40))
        return TUNDRA_TRANSFER_FAILED;
    if (int s = tundra_set_pzt_dac_slow(-7692); s != 0)
        return s;
    return status_of(put_masked(1, 0x14, 0x14));
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

int tundraWriteLLC(int value)
try {
    if (!board.initialised)
        return TUNDRA_NOT_INITIALISED;
    if (!put16(12, static_cast<uint16_t>(value & 0xFFFF)))
        return TUNDRA_TRANSFER_FAILED;
    // Only the low 16 bits are written and cached in board.llc.
    board.llc = value & 0xFFFF;
    return TUNDRA_OK;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

int tundraRampLoad(int slot, double gain, int count, int rate, const uint16_t *points)
try {
    if (!board.initialised)
        return TUNDRA_NOT_INITIALISED;
    if (count < 1 || count > TUNDRA_SLOT_POINTS || !points || rate < 0 || rate > 0xFFFF ||
        !std::isfinite(gain))
        return TUNDRA_LOAD_REFUSED;
    if (slot < 0 || slot >= TUNDRA_RAMP_SLOTS)
        return TUNDRA_INVALID_SLOT;
    // Every point is checked before the first word goes out: a refused load leaves
    // the board's memory and the slot as they were.
    std::vector<uint16_t> words(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const uint16_t p = points[i];
        // The point's low 14 bits times gain, rounded half up: point 1000 with gain 1.5 gives
        // 1500.
        const double scaled = std::trunc(gain * (p & 0x3FFF) + 0.5);
        if (!(scaled >= 0 && scaled <= TUNDRA_MAX_SCALED)) {
            // The value shown is clamped to int range for the message only.
            const int shown = scaled > 2147483647.0    ? 2147483647
                              : scaled < -2147483647.0 ? -2147483647
                                                       : static_cast<int>(scaled);
            u_msg_sink("tundraRampLoad: scaledValue = %d out of range [0,%d]\n", shown, TUNDRA_MAX_SCALED);
            return TUNDRA_LOAD_REFUSED;
        }
        const int v = static_cast<int>(scaled);
        // The stored word is scaled minus 7692, wrapped to 14 bits, with bit 15 of the source
        // point carried over. So 1500 becomes (1500 - 7692) & 0x3FFF = 10192.
        words[static_cast<std::size_t>(i)] = static_cast<uint16_t>(((v - 7692) & 0x3FFF) | (p & 0x8000));
    }
    TundraSlot &s = board.slots[slot];
    // loaded is cleared before any write, so a transfer failing part way leaves a slot that
    // tundraRampStart refuses.
    s.loaded = false;
    // Each slot owns TUNDRA_SLOT_POINTS words starting at slot * TUNDRA_SLOT_POINTS, and s.end is
    // the last address written.
    const auto start = static_cast<uint32_t>(slot * TUNDRA_SLOT_POINTS);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (!write_word(start + static_cast<uint32_t>(i), words[i]))
            return TUNDRA_TRANSFER_FAILED;
    s.start = start;
    s.end = start + static_cast<uint32_t>(count) - 1;
    s.rate = static_cast<uint16_t>(rate);
    s.loaded = true;
    return TUNDRA_OK;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

int tundraReadRampFlags(uint8_t *flags)
try {
    if (!board.initialised)
        return TUNDRA_NOT_INITIALISED;
    uint8_t a = 0, b = 0;
    if (!get8(1, b) || !get8(0, a))
        return TUNDRA_TRANSFER_FAILED;
    uint8_t f = 0;
    if (b & 0x02)
        f |= TUNDRA_FLAG_RUNNING;
    if (b & 0x04)
        f |= TUNDRA_FLAG_STACK_FAULT;
    if (b & 0x10)
        f |= TUNDRA_FLAG_GROUND_FAULT;
    if (b & 0x40)
        f |= TUNDRA_FLAG_HV_OFF;
    // The two supply flags are raised when their bits in register 0 are clear.
    if (!(a & 0x80))
        f |= TUNDRA_FLAG_INSTR_SUPPLY;
    if (!(a & 0x40))
        f |= TUNDRA_FLAG_CTRL_SUPPLY;
    // The cached copy is updated even when the caller passes a null flags.
    board.rampFlags = f;
    if (flags)
        *flags = f;
    return TUNDRA_OK;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

int tundraRampStart(int slot)
try {
    if (!board.initialised)
        return TUNDRA_NOT_INITIALISED;
    if (slot < 0 || slot >= TUNDRA_RAMP_SLOTS)
        return TUNDRA_INVALID_SLOT;
    const TundraSlot &s = board.slots[slot];
    if (!s.loaded)
        return TUNDRA_SLOT_NOT_LOADED;
    // Start, end and rate go to register pairs 2, 6 and 8 before the flags are checked, so a
    // refused start leaves them written.
    if (!put16(2, static_cast<uint16_t>(s.start)) || !put16(6, static_cast<uint16_t>(s.end)) ||
        !put16(8, s.rate))
        return TUNDRA_TRANSFER_FAILED;
    uint8_t flags = 0;
    if (int st = tundraReadRampFlags(&flags); st != 0)
        return st;
    // Any flag refuses the start, including a ramp that is still running.
    if (flags != 0)
        return TUNDRA_START_REFUSED;
    board.rampFlags |= TUNDRA_FLAG_RUNNING;
    if (!put_masked(1, 0x01, 0x01))
        return TUNDRA_TRANSFER_FAILED;
    // While a ramp runs the DAC follows ramp memory, so current_dac reads it back from the board.
    board.dacValid = false;
    return TUNDRA_OK;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

// e == 1 drives bits 0..1 of register 0 with 2, and any other e with 1. It then waits for end bit
// 3 or 2 respectively, up to 20 reads 250 ms apart, about 4.75 s. Bit 4 stops the wait as
// over-current.
int tundraZoomCtrl(int e)
try {
    if (!board.initialised)
        return TUNDRA_NOT_INITIALISED;
    // Asking for the state already recorded returns at once without touching the board.
    if (e == board.zoomState)
        return TUNDRA_OK;
    if (!put_masked(0, 0x03, e == 1 ? 2 : 1))
        return TUNDRA_TRANSFER_FAILED;
    board.zoomState = TUNDRA_ZOOM_MOVING;
    const uint8_t endBit = e == 1 ? 0x08 : 0x04;
    for (int poll = 0; poll < 20; ++poll) {
        if (poll > 0)
            qx::platform::sleep_ms(250);
        uint8_t a = 0;
        if (!get8(0, a))
            return TUNDRA_TRANSFER_FAILED;
        if (a & 0x10) {
            board.zoomState = 5;
            return TUNDRA_ZOOM_OVER_CURRENT;
        }
        if (a & endBit) {
            board.zoomState = e;
            return TUNDRA_OK;
        }
    }
    // On timeout the drive bits are cleared before returning.
    if (!put_masked(0, 0x03, 0))
        return TUNDRA_TRANSFER_FAILED;
    board.zoomState = 3;
    board.zoomState = 4;
    return TUNDRA_ZOOM_TIMEOUT;
} catch (...) {
    return qx::c_entry_failed(TUNDRA_TRANSFER_FAILED);
}

} // extern "C"
