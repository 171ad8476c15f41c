// The Tundra board's instrument operations: board checks, error codes and messages
// over the hardware layer.
#include "devices/tundra/tundra_link.h"
#include "devices/tundra/tundra_seams.h"
#include "platform/c_entry.h"
#include "qx/common.h"
#include "qx/serial.h"

namespace qx::power {
namespace {

// Every entry point runs this first, so a missing system record or a board other than Tundra is
// refused before any hardware access; 0 means the board matches.
int check(const sys_info_t *i)
{
    if (!i)
        return ERR_SYS_INFO_NOT_AVAIL;
    return i->instrBdType == SB_BD_TUNDRA ? 0 : ERR_WRONG_INSTR_BOARD;
}

// MicroVane systems whose light level instrument is another than type 3 drive the
// light over its own link.
bool vane_light(const sys_info_t *i)
{
    // Dereferences the record without a null test, so it is only called after check has passed.
    return i->sysType == SB_SYS_MICROVANE && i->llcInstrType != 3;
}

// The systems on which the zoom, shutter and status-bit operations have nothing to do.
bool without_board_extras(const sys_info_t *i)
{
    return vane_light(i) || i->sysType == SB_SYS_RDX25;
}

bool read8(int reg, uint8_t &v)
{
    return tundra_read8(reg, v);
}

bool write_bits(int reg, uint8_t mask, uint8_t bits)
{
    return tundra_write_bits(reg, mask, bits);
}

// A register operation: no board work before initialisation.
template <class Fn> int on_board(sys_info_t *i, Fn fn)
{
    if (int rc = check(i); rc != 0)
        return rc;
    if (!tundra_link().initialised)
        return ERR_HW_FAIL;
    // The operation's bool result becomes the error code: false maps to ERR_HW_FAIL, true to 0.
    return fn() ? 0 : ERR_HW_FAIL;
}

// Order matters: board check, then the systems without extras succeed with no board work and leave
// any outputs untouched, so callers that preset defaults keep them.
template <class Fn> int extra(sys_info_t *i, Fn fn)
{
    if (int rc = check(i); rc != 0)
        return rc;
    if (without_board_extras(i))
        return 0;
    return on_board(i, fn);
}

} // namespace

} // namespace qx::power

using namespace qx::power;

extern "C" {

// Hardware initialisation comes before the MicroVane light link; a failing vane init returns its
// own code unchanged while the board stays initialised.
int tundra_init(sys_info_t *i)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    if (tundraHwInit() != 0)
        return ERR_HW_FAIL;
    if (vane_light(i))
        return tundra_seams().vane_init_llc(i);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_release(sys_info_t *i)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    // The light is set to 0 before the hardware is released; that write's result is ignored so the
    // release still happens.
    if (vane_light(i))
        (void)tundra_seams().vane_llc_write(i, 0);
    return tundraHwDone() == 0 ? 0 : ERR_HW_FAIL;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_board_id(sys_info_t *i, uint8_t *type, uint8_t *low, uint8_t *high)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    uint8_t t = 0, v = 0;
    // The initialised test shares the first read's failure path, so an uninitialised board gets
    // the same message and code as a failed read.
    if (!tundra_link().initialised || !read8(13, t)) {
        u_msg_sink("Error reading instrument board type\n");
        return ERR_HW_FAIL;
    }
    if (!read8(12, v)) {
        u_msg_sink("Error reading instrument board versions\n");
        return ERR_HW_FAIL;
    }
    if (type)
        *type = t;
    // Register 12 holds two versions as nibbles: v = 0x3A gives low 10 and high 3.
    if (low)
        *low = v & 0x0F;
    if (high)
        *high = v >> 4;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_supply_faults(sys_info_t *i, int *controller, int *instrument)
try {
    uint8_t a = 0;
    int rc = on_board(i, [&] { return read8(0, a); });
    if (rc == 0) {
        // The supply bits are inverted: a clear bit reports 1. With a = 0x40 the controller gives
        // 0 and the instrument gives 1.
        if (controller)
            *controller = (a & 0x40) ? 0 : 1;
        if (instrument)
            *instrument = (a & 0x80) ? 0 : 1;
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_change_zoom(sys_info_t *i, int e)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    // The zoom has two end positions; any other value would be taken for a zoom
    // state (3 "stopped" answers at once) or drive toward end 0 and record a state
    // that never matches.
    if (e != 0 && e != 1)
        return ERR_INVALID_PARAM;
    // The end check above runs first, so a bad value is refused even on systems where the zoom has
    // nothing to do.
    if (without_board_extras(i))
        return 0;
    const int s = tundraZoomCtrl(e);
    switch (s) {
    case TUNDRA_OK:
        return 0;
    case TUNDRA_ZOOM_TIMEOUT:
        u_msg_sink("tundra_change_zoom: time out error\n");
        break;
    case TUNDRA_ZOOM_OVER_CURRENT:
        u_msg_sink("tundra_change_zoom: over current error\n");
        break;
    default:
        u_msg_sink("tundra_change_zoom: tundraZoomCtrl returned %d\n", s);
        break;
    }
    // Every result other than TUNDRA_OK ends here as ERR_HW_FAIL after its message.
    return ERR_HW_FAIL;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_zoom_sensors(sys_info_t *i, int *position)
try {
    uint8_t a = 0;
    // Preset so that a failure, or a system without extras, reports no end position.
    if (position)
        *position = -1;
    int rc = extra(i, [&] { return read8(0, a); });
    if (rc == 0 && position && !without_board_extras(i))
        *position = (a & 0x04) ? 0 : (a & 0x08) ? 1 : -1;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_zoom_trip(sys_info_t *i, int *tripped)
try {
    uint8_t a = 0;
    if (tripped)
        *tripped = 0;
    int rc = extra(i, [&] { return read8(0, a); });
    // Register 0 bit 4 is the over-current latch. The message and the flag are only produced on a
    // successful read of a board that has the zoom.
    if (rc == 0 && !without_board_extras(i) && (a & 0x10)) {
        u_msg_sink("Tundra zoom motor over current trip\n");
        if (tripped)
            *tripped = 1;
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// The clear is a pulse of register 0 bit 3; the latch (status A bit 4) is read again
// after it, and a latch that stays set is a failure.
int tundra_clear_zoom_trip(sys_info_t *i)
try {
    uint8_t a = 0;
    // The short-circuit order means no read follows a failed pulse; success needs both transfers
    // and a latch that reads clear.
    return extra(i, [&] { return tundra_zoom_clear_pulse() && read8(0, a) && !(a & 0x10); });
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_ramp_load(sys_info_t *i, int slot, int gain, int rate, int count, const uint16_t *points)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    // Gain is scaled against 4095, so 4095 gives 1.0 and 2048 about 0.5. Note the callee takes
    // count before rate, the reverse of this function's parameters.
    return tundraRampLoad(slot, gain / 4095.0, count, rate, points) == 0 ? 0 : ERR_RAMP_LOAD;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_ramp_start(sys_info_t *i, int slot)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    uint8_t flags = 0;
    if (tundraReadRampFlags(&flags) != 0)
        return ERR_HW_FAIL;
    static const struct {
        uint8_t flag;
        const char *text;
    } lines[] = {
        {TUNDRA_FLAG_RUNNING, "tundra_ramp_start: ramp already in progress\n"},
        {TUNDRA_FLAG_STACK_FAULT, "tundra_ramp_start: pzt stack fault\n"},
        {TUNDRA_FLAG_GROUND_FAULT, "tundra_ramp_start: pzt ground fault\n"},
        {TUNDRA_FLAG_HV_OFF, "tundra_ramp_start: ramp high voltage off\n"},
        {TUNDRA_FLAG_CTRL_SUPPLY, "tundra_ramp_start: controller board power supply fault\n"},
        {TUNDRA_FLAG_INSTR_SUPPLY, "tundra_ramp_start: instrument power supply fault\n"},
    };
    for (const auto &l : lines)
        if (flags & l.flag)
            u_msg_sink("%s", l.text);
    // Only the running flag on its own means busy. Running together with any fault gives
    // ERR_HW_FAIL, after every set flag has printed its line.
    if (flags == TUNDRA_FLAG_RUNNING)
        return ERR_RAMP_BUSY;
    if (flags != 0)
        return ERR_HW_FAIL;
    // Slot validity is not checked here; it comes back through tundraRampStart's result codes.
    const int s = tundraRampStart(slot);
    switch (s) {
    case TUNDRA_OK:
        return 0;
    case TUNDRA_INVALID_SLOT:
        u_msg_sink("tundra_ramp_start: invalid slot %d\n", slot);
        return ERR_INVALID_PARAM;
    case TUNDRA_SLOT_NOT_LOADED:
        u_msg_sink("tundra_ramp_start: slot %d not initialized\n", slot);
        return ERR_INVALID_PARAM;
    default:
        u_msg_sink("tundra_ramp_start: tundraRampStart returned %d\n", s);
        return ERR_HW_FAIL;
    }
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_ramp_idle(sys_info_t *i, int *idle)
try {
    uint8_t b = 0;
    int rc = on_board(i, [&] { return read8(1, b); });
    if (rc == 0 && idle)
        *idle = (b & 0x02) ? 0 : 1;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_pzt_power(sys_info_t *i, int on)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    return tundraPztPower(on) == 0 ? 0 : ERR_HW_FAIL;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_pzt_faults(sys_info_t *i, int *stack, int *ground)
try {
    uint8_t b = 0;
    int rc = on_board(i, [&] { return read8(1, b); });
    if (rc != 0)
        return rc;
    if (b & 0x04)
        u_msg_sink("Tundra pzt stack fault\n");
    if (b & 0x10)
        u_msg_sink("Tundra pzt ground fault\n");
    // Both faults are printed before the outputs are written, and each output is 1 exactly when
    // its bit is set.
    if (stack)
        *stack = (b & 0x04) ? 1 : 0;
    if (ground)
        *ground = (b & 0x10) ? 1 : 0;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_clear_pzt_faults(sys_info_t *i)
try {
    // Both writes go through register 1's shadow with only their own bit masked; the second runs
    // only if the first succeeds.
    return on_board(i, [&] { return write_bits(1, 0x08, 0x08) && write_bits(1, 0x20, 0x20); });
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_set_pzt_dac(sys_info_t *i, int value)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    // This is the signed 14-bit range that the link's dacValue holds.
    if (value < -8192 || value > 8191)
        return ERR_PARAM_OUT_OF_RANGE;
    return tundra_set_pzt_dac_slow(value) == 0 ? 0 : ERR_HW_FAIL;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_get_pzt_dac(sys_info_t *i, int *value)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    // Returns the link's remembered value without a board read, so it answers even before
    // initialisation.
    if (value)
        *value = tundra_link().dacValue;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_ramp_hv(sys_info_t *i, int *on)
try {
    uint8_t b = 0;
    int rc = on_board(i, [&] { return read8(1, b); });
    if (rc == 0 && on)
        *on = (b & 0x40) ? 0 : 1;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_write_llc(sys_info_t *i, int level)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    // The RDX25 path gets the level unchecked, and its result is returned unchanged.
    if (i->sysType == SB_SYS_RDX25)
        return tundra_seams().rdx25_light_write(i, level);
    if (vane_light(i)) {
        if (level < 0 || level > 10000)
            return ERR_PARAM_OUT_OF_RANGE;
        return tundra_seams().vane_llc_write(i, level) == 0 ? 0 : ERR_HW_FAIL;
    }
    if (level < 0 || level > 4095)
        return ERR_PARAM_OUT_OF_RANGE;
    // Levels on this path are inverted before the write: level 0 is sent as 4095, and 4095 as 0.
    return tundraWriteLLC(4095 - level) == 0 ? 0 : ERR_HW_FAIL;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_llc(sys_info_t *i, int *level)
try {
    if (int rc = check(i); rc != 0)
        return rc;
    if (i->sysType == SB_SYS_RDX25)
        return tundra_seams().rdx25_light_read(i, level);
    // A MicroVane light instrument remembers the level as written, not inverted.
    if (level)
        *level = vane_light(i) ? tundra_seams().vane_llc_output() : 4095 - tundra_link().llc;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_set_control_bit7(sys_info_t *i, int on)
try {
    // Only on == 1 sets register 1 bit 7; any other value clears it.
    return extra(i, [&] { return write_bits(1, 0x80, on == 1 ? 0x80 : 0); });
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_change_shutter(sys_info_t *i, int open)
try {
    // Only open == 1 sets register 0 bit 4; any other value, 0 included, clears it.
    return extra(i, [&] { return write_bits(0, 0x10, open == 1 ? 0x10 : 0); });
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_state_e2(sys_info_t *i, int *state)
try {
    uint8_t v = 0;
    if (state)
        *state = 0;
    int rc = extra(i, [&] { return read8(14, v); });
    if (rc == 0 && state && !without_board_extras(i))
        *state = (v & 0x04) ? 1 : 0;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_state_a5(sys_info_t *i, int *state)
try {
    uint8_t v = 0;
    if (state)
        *state = 0;
    int rc = extra(i, [&] { return read8(0, v); });
    // Bit 5 set gives 1 and clear gives 2, so 0 remains only for a failure or a system without
    // extras.
    if (rc == 0 && state && !without_board_extras(i))
        *state = (v & 0x20) ? 1 : 2;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int tundra_read_state_e1(sys_info_t *i, int *state)
try {
    uint8_t v = 0;
    if (state)
        *state = 0;
    int rc = extra(i, [&] { return read8(14, v); });
    if (rc == 0 && state && !without_board_extras(i))
        *state = (v & 0x02) ? 2 : 1;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
