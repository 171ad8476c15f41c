// Step-network encoder readouts on the CAN bus: Renishaw StepNet (interferometric
// counts) and StepNet (counts times a scale factor).
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/handle_value.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "position/readout_link.h"
#include "qx/can_nodes.h"
#include "qx/common.h"
#include "qx/position.h"

namespace qx::position {
namespace {

// The wavelength in metres that renishaw_mm divides by the air index to get the wavelength in air.
constexpr double stepnet_wavelength = 6.32992e-7;
// CAN object indexes, each addressed at subindex 0: status read, control word pulsed by
// reset_node, position read and written.
constexpr uint16_t status_object = 0x2190, control_object = 0x2194, position_object = 0x2240;
// Status bits that mark the node as in error: init resets the node when any of them is set, and
// reads refuse to go on.
constexpr uint16_t error_bits = 0xA0;

// A kind's operation names, as its failure lines and CAN transfer reports give them.
struct Kind {
    // Matched against posInstrType by check, and recorded as posPortKind by open.
    int code;
    const char *open, *init, *close;
    const char *getStatus, *getPosition, *setPosition, *reset;
};
constexpr Kind renishaw{PI_RENISHAW_STEPNET,        "pi_renishaw_stepnet_open",
                        "pi_renishaw_stepnet_init", "pi_renishaw_stepnet_close",
                        "get_renishaw_status",      "get_renishaw_position",
                        "set_renishaw_position",    "reset_renishaw"};
constexpr Kind stepnet{PI_STEPNET,   "pi_stepnet_open", "pi_stepnet_init", "pi_stepnet_close",
                       "get_status", "get_position",    "set_position",    "reset_stepnet"};

// Only a record whose posInstrType equals the kind's code passes, so the renishaw entry points
// refuse a PI_STEPNET record and the other way round.
int check(const sys_info_t *r, const Kind &k)
{
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    return r->posInstrType == k.code ? 0 : ERR_INVALID_PARAM;
}

int get_status(const Kind &k, uint8_t node, uint16_t &status)
{
    // Reads the 16-bit status word; k only names the operation in transfer failure reports.
    return can_sdo_read2(node, status_object, 0, &status, 2, 1, ERR_CAN_SDO_DMI_ERROR, k.getStatus);
}

int get_position(const Kind &k, uint8_t node, int32_t &count)
{
    return can_sdo_read2(node, position_object, 0, &count, 4, 1, ERR_CAN_SDO_DMI_ERROR, k.getPosition);
}

int set_position(const Kind &k, uint8_t node, int32_t count)
{
    return can_sdo_write2(node, position_object, 0, &count, 4, 1, ERR_CAN_SDO_DMI_ERROR, k.setPosition);
}

// Pulses bit 2 of the control word, then gives the node a second to settle.
int reset_node(const Kind &k, uint8_t node)
{
    // The control word is read first so that the pulse changes only bit 2, and the original word
    // goes back afterwards: word 0x0001 is written as 0x0005, then as 0x0001 again.
    uint16_t word = 0;
    if (int rc = can_sdo_read2(node, control_object, 0, &word, 2, 1, ERR_CAN_SDO_DMI_ERROR, k.reset); rc != 0)
        return rc;
    const uint16_t pulsed = word | 4;
    if (int rc = can_sdo_write2(node, control_object, 0, &pulsed, 2, 1, ERR_CAN_SDO_DMI_ERROR, k.reset);
        rc != 0)
        return rc;
    // Bit 2 stays set for 100 ms before it is cleared.
    qx::platform::sleep_ms(100);
    if (int rc = can_sdo_write2(node, control_object, 0, &word, 2, 1, ERR_CAN_SDO_DMI_ERROR, k.reset);
        rc != 0)
        return rc;
    qx::platform::sleep_ms(1000);
    return 0;
}

// The kind, the board and the node ID (plus the scale factor for PI_STEPNET) are all validated
// before the record changes, so a failed open leaves the held port as it was.
int open(sys_info_t *r, const Kind &k)
{
    uint8_t node = 0;
    double scale = 0;
    int rc = check(r, k);
    if (rc == 0)
        rc = r->instrBdType != SB_BD_CAN ? ERR_WRONG_INSTR_BOARD
                                         : get_can_node_id_for_stepnet_device(r, &node);
    if (rc == 0 && k.code == PI_STEPNET)
        rc = get_scale_factor_for_stepnet_device(r, &scale);
    if (rc != 0) {
        u_msg_sink("%s: %s\n", k.open, u_error_name(rc));
        return rc;
    }
    // A port held by another opener kind is released first; a port already held by this kind is
    // simply reused.
    if (r->posPortKind != k.code)
        release_held_port(r);
    // Nothing is opened on the bus: the handle value 1 only marks the readout as open, so later
    // calls get past their QX_INVALID_HANDLE checks.
    r->posPort = qx::handle_from_value(1);
    r->posPortKind = k.code;
    // Driver data left by the previous opener is freed on each open.
    u_free_hook(r->posDriverData);
    r->posDriverData = nullptr;
    return 0;
}

int close(sys_info_t *r, const Kind &k)
{
    if (int rc = check(r, k); rc != 0) {
        u_msg_sink("%s: %s\n", k.close, u_error_name(rc));
        return rc;
    }
    // Closing a readout that is already closed still succeeds and still clears posReady.
    r->posReady = 0; // initialised again before its next reading
    if (r->posPort != QX_INVALID_HANDLE) {
        r->posPort = QX_INVALID_HANDLE;
        r->posPortKind = 0;
        u_free_hook(r->posDriverData);
        r->posDriverData = nullptr;
    }
    return 0;
}

// Option 0 resets the node only when its status shows an error bit, and option 1 always resets it.
// Any other option skips both and only zeroes the count.
int init_node(sys_info_t *r, uint8_t option, const Kind &k)
{
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    uint8_t node = 0;
    if (int rc = get_can_node_id_for_stepnet_device(r, &node); rc != 0)
        return rc;
    bool inError = false;
    if (option == 0) {
        uint16_t s = 0;
        if (int rc = get_status(k, node, s); rc != 0)
            return rc;
        inError = (s & error_bits) != 0;
    }
    if (option == 1 || inError) {
        if (int rc = reset_node(k, node); rc != 0)
            return rc;
        uint16_t s = 0;
        if (int rc = get_status(k, node, s); rc != 0)
            return rc;
        // A node that is still in error after the reset fails the init instead of being zeroed.
        if (s & error_bits)
            return ERR_POS_INSTR_INIT;
    }
    // Each successful init writes count 0, so positions read later are relative to the last init.
    return set_position(k, node, 0);
}

// Failures are logged with the local time and the kind's init name; success prints nothing.
int init(sys_info_t *r, uint8_t option, const Kind &k)
{
    int rc = check(r, k);
    if (rc == 0)
        rc = init_node(r, option, k);
    if (rc != 0) {
        char now[QX_TIME_TEXT_SIZE];
        u_local_time_text(now);
        u_msg_sink("%s %s: Error initializing: %s\n", now, k.init, u_error_name(rc));
    }
    return rc;
}

// This is the shared gate for reads: the right kind, an open port, and a node ID parsed again from
// posInstrDevice on each call.
int ready(sys_info_t *r, const Kind &k, uint8_t &node)
{
    if (int rc = check(r, k); rc != 0)
        return rc;
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    return get_can_node_id_for_stepnet_device(r, &node);
}

int status_good(const Kind &k, uint8_t node)
{
    uint16_t s = 0;
    if (int rc = get_status(k, node, s); rc != 0)
        return rc;
    return (s & error_bits) ? ERR_POS_INSTR_READ : 0;
}

// The count is multiplied by 2λ/air and divided by 64 to give metres, then by 1000 to give mm.
// With air 1 and a count of 64 this gives 2 × 6.32992e-7 m, which is 0.001265984 mm.
double renishaw_mm(double count, double air)
{
    return 2 * (stepnet_wavelength / air) * count / 64 * 1000;
}

} // namespace
} // namespace qx::position

using namespace qx::position;

extern "C" {

// The whole of posInstrDevice must be the decimal ID: "12" passes, while "12a", "0" and an empty
// string fail. A null nodeId only validates, which is how open uses it.
int get_can_node_id_for_stepnet_device(const sys_info_t *r, uint8_t *nodeId)
try {
    static const char *self = "get_can_node_id_for_stepnet_device";
    const char *text = r ? r->posInstrDevice : nullptr;
    if (!text) {
        u_msg_sink("%s: posInstrDevice value is NULL\n", self);
        return ERR_INVALID_PARAM;
    }
    char *end = nullptr;
    errno = 0;
    const long id = std::strtol(text, &end, 10);
    // A node ID travels in 7 bits: 320 would reach node 64, another node.
    if (end == text || *end != '\0' || errno != 0 || id < 1 || id > 127) {
        u_msg_sink("%s: posInstrDevice value \"%s\" is not a valid CAN node ID\n", self, text);
        return ERR_INVALID_PARAM;
    }
    if (nodeId)
        *nodeId = static_cast<uint8_t>(id);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int get_scale_factor_for_stepnet_device(const sys_info_t *r, double *scale)
try {
    static const char *self = "get_scale_factor_for_stepnet_device";
    const char *text = r ? r->posInstrConfig : nullptr;
    if (!text) {
        u_msg_sink("%s: posInstrConfig value is NULL\n", self);
        return ERR_INVALID_PARAM;
    }
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // Zero is refused as well as non-numbers and trailing text: "0.5" passes, while "0", "inf" and
    // "0.5x" fail.
    if (end == text || *end != '\0' || v == 0 || !std::isfinite(v)) {
        u_msg_sink("%s: posInstrConfig value \"%s\" is not a valid scale factor\n", self, text);
        return ERR_INVALID_PARAM;
    }
    if (scale)
        *scale = v;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Each C entry point turns any exception into c_entry_failed's code instead of letting it cross
// into C.
int pi_renishaw_stepnet_open(sys_info_t *r)
try {
    return open(r, renishaw);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_stepnet_open(sys_info_t *r)
try {
    return open(r, stepnet);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_renishaw_stepnet_close(sys_info_t *r)
try {
    return close(r, renishaw);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_stepnet_close(sys_info_t *r)
try {
    return close(r, stepnet);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_renishaw_stepnet_init(sys_info_t *r, uint8_t option)
try {
    return init(r, option, renishaw);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_stepnet_init(sys_info_t *r, uint8_t option)
try {
    return init(r, option, stepnet);
} catch (...) {
    return qx::c_entry_failed();
}

// The steps run in order: kind and open state, air index, the node's error bits, then the count.
// Nothing is written to position unless every step passes.
int pi_renishaw_stepnet_read_pos(sys_info_t *r, double air, double *position)
try {
    uint8_t node = 0;
    if (int rc = ready(r, renishaw, node); rc != 0)
        return rc;
    if (!air_index_ok(air))
        return ERR_PARAM_OUT_OF_RANGE;
    if (int rc = status_good(renishaw, node); rc != 0)
        return rc;
    int32_t count = 0;
    if (int rc = get_position(renishaw, node, count); rc != 0)
        return rc;
    if (position)
        *position = renishaw_mm(count, air);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Status is checked both before and after the n reads, so an error that arises during averaging
// fails the whole reading. Counts 10, 11 and 13 with n = 3 convert the average 34/3 ≈ 11.333.
int pi_renishaw_stepnet_read_avg(sys_info_t *r, double air, int n, double *position)
try {
    uint8_t node = 0;
    if (int rc = ready(r, renishaw, node); rc != 0)
        return rc;
    if (n <= 0)
        return ERR_INVALID_PARAM;
    if (!air_index_ok(air))
        return ERR_PARAM_OUT_OF_RANGE;
    if (int rc = status_good(renishaw, node); rc != 0)
        return rc;
    int64_t sum = 0; // n counts of 32 bits each never overflow 64
    for (int i = 0; i < n; ++i) {
        int32_t count = 0;
        if (int rc = get_position(renishaw, node, count); rc != 0)
            return rc;
        sum += count;
    }
    if (int rc = status_good(renishaw, node); rc != 0)
        return rc;
    if (position)
        *position = renishaw_mm(static_cast<double>(sum) / n, air);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// The scale factor is parsed from posInstrConfig on every read, so a changed config takes effect
// without reopening. The position is scale × count, e.g. 0.0005 × 2000 = 1.0.
int pi_stepnet_read_pos(sys_info_t *r, double *position)
try {
    uint8_t node = 0;
    if (int rc = ready(r, stepnet, node); rc != 0)
        return rc;
    double scale = 0;
    if (int rc = get_scale_factor_for_stepnet_device(r, &scale); rc != 0)
        return rc;
    if (int rc = status_good(stepnet, node); rc != 0)
        return rc;
    int32_t count = 0;
    if (int rc = get_position(stepnet, node, count); rc != 0)
        return rc;
    if (position)
        *position = scale * count;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
