// The control interface: thin C entry points over the simulated bus.
#include <string>

#include "../control_text.h"
#include "cansim.h"
#include "sim_bus.h"

using qx::sim::cansim::Bus;

namespace {

// The control file that read_control_file applies through apply_control; cansim_reset calls its
// reset after restoring the bus.
qx::sim::control_text::ControlFile control_file("QX_CANSIM_CONTROL"); // read at the first open

// Hands the text to run with a handler for one command at a time; name is passed on to run, and
// cansim_control passes nullptr. The handler accepts a command only when its word and argument
// count match one branch and every argument parses within that branch's range. An unknown word, a
// wrong count or an out-of-range number gives false and changes nothing.
int apply_control(const char *name, const char *text)
{
    using namespace qx::sim::control_text;
    return run(
        text,
        [](const Words &w) {
            const std::string &cmd = w[0];
            // n counts only the arguments after the command word, so "add-node 5 1 2" has n = 3.
            const std::size_t n = w.size() - 1;
            uint8_t node = 0;
            uint16_t index = 0;
            uint8_t sub = 0;
            uint32_t u1 = 0, u2 = 0;
            int a = 0, b = 0, c = 0, d = 0;
            // Commands on a node start with its number; "object" and "abort" then an
            // object's index and sub-index.
            auto node_of = [&](std::size_t i) { return n >= i && number(w[i], node, 0, 127); };
            // Each check runs only if the one before it passed, so w[2] and w[3] are read only
            // after n >= 3 is known; the node comes from w[1], the index is limited to 0 to 0xFFFF
            // and the sub-index to 0 to 0xFF.
            auto object_of = [&] {
                return node_of(1) && n >= 3 && number(w[2], index, 0, 0xFFFF) && number(w[3], sub, 0, 0xFF);
            };
            // u32 does no bounds check of its own, so it may be used only on an index that the
            // branch's n test already covers.
            auto u32 = [&](std::size_t i, uint32_t &v) { return number(w[i], v, 0, UINT32_MAX); };
            // Branches that return straight away report the simulator call's own result, with 0
            // counting as success; the other branches fall through to the final true.
            if (cmd == "instrument" && n == 1)
                return cansim_select_instrument(w[1].c_str()) == 0;
            // The status may be any int, including negative library codes, and the count must be
            // zero or more.
            if (cmd == "fail" && n == 3)
                return number(w[2], a, INT32_MIN, INT32_MAX) && number(w[3], b, 0, INT32_MAX) &&
                       cansim_fail_call(w[1].c_str(), a, b) == 0;
            if (cmd == "firmware" && n == 2) {
                if (!number(w[1], a, 0, 255) || !number(w[2], b, 0, 255))
                    return false;
                cansim_set_firmware(static_cast<uint8_t>(a), static_cast<uint8_t>(b));
            } else if (cmd == "configuration" && n == 2) {
                if (!number(w[1], a, 0, 127) || !number(w[2], b, 0, INT32_MAX))
                    return false;
                cansim_set_configuration(a, b);
            } else if (cmd == "bridge-error" && n == 2) {
                // The resets count also accepts -1 as well as zero or more.
                if (!number(w[1], a, INT32_MIN, INT32_MAX) || !number(w[2], b, -1, INT32_MAX))
                    return false;
                cansim_set_bridge_error(a, b);
            } else if (cmd == "bridges-listed-from" && n == 1) {
                // The first listing must be at least 1.
                if (!number(w[1], a, 1, INT32_MAX))
                    return false;
                cansim_set_bridges_listed_from(a);
            } else if (cmd == "bridges-overreported" && n == 1) {
                if (!flag(w[1], a))
                    return false;
                cansim_set_bridges_overreported(a);
            } else if (cmd == "add-node" && n == 3) {
                if (!node_of(1) || !u32(2, u1) || !u32(3, u2))
                    return false;
                cansim_add_node(node, u1, u2);
            } else if (cmd == "remove-node" && n == 1) {
                if (!node_of(1))
                    return false;
                cansim_remove_node(node);
            } else if (cmd == "operational-after" && n == 2) {
                // Polls accepts -1 as well as counts from zero.
                if (!node_of(1) || !number(w[2], a, -1, INT32_MAX))
                    return false;
                cansim_set_operational_after(node, a);
            } else if (cmd == "abort" && n == 4) {
                if (!object_of() || !u32(4, u1))
                    return false;
                cansim_set_abort(node, index, sub, u1);
            } else if (cmd == "object" && n == 5) {
                // The size must be 1, 2 or 4 bytes, and a value must fit its size. For example,
                // size 2 with 70000 fails because 70000 >> 16 is 1. Size 4 skips the fit test,
                // which also keeps the shift below 32 bits.
                if (!object_of() || !number(w[4], a, 1, 4) || a == 3 || !u32(5, u1) ||
                    (a < 4 && u1 >> (8 * a) != 0))
                    return false;
                // Bytes are laid out low byte first whatever the host order, and only the first a
                // of them are passed. For example, 0x0102 with size 2 passes 0x02 then 0x01.
                const uint8_t bytes[4] = {static_cast<uint8_t>(u1), static_cast<uint8_t>(u1 >> 8),
                                          static_cast<uint8_t>(u1 >> 16), static_cast<uint8_t>(u1 >> 24)};
                return cansim_set_object(node, index, sub, bytes, static_cast<uint32_t>(a)) == 0;
            } else if (cmd == "home-search" && n == 4) {
                // The outcome word comes second, after the node: "home-search <node>
                // found|fails|never <searchMs> <moveMs>".
                if (w[2] == "found")
                    a = CANSIM_HOME_FOUND;
                else if (w[2] == "fails")
                    a = CANSIM_HOME_FAILS;
                else if (w[2] == "never")
                    a = CANSIM_HOME_NEVER;
                else
                    return false;
                if (!node_of(1) || !u32(3, u1) || !u32(4, u2))
                    return false;
                cansim_set_home_search(node, a, u1, u2);
            } else if (cmd == "closed-loop-nodes" && n == 0) {
                cansim_add_closed_loop_nodes();
            } else if (cmd == "amplifier-fault" && n == 3) {
                // The arguments are a node, then whether it is faulted, then whether a reset
                // clears the fault, each given as a flag.
                return node_of(1) && flag(w[2], a) && flag(w[3], b) &&
                       cansim_set_amplifier_fault(node, a, b) == 0;
            } else if (cmd == "dmi" && n == 4) {
                // Three flags, then a non-negative count of busy reads, in the order the four
                // parameters of cansim_set_dmi take them.
                if (!flag(w[1], a) || !flag(w[2], b) || !flag(w[3], c) || !number(w[4], d, 0, INT32_MAX))
                    return false;
                cansim_set_dmi(a, b, c, d);
            } else if (cmd == "pi-scanner" && n == 2) {
                if (!u32(1, u1) || !u32(2, u2))
                    return false;
                cansim_set_pi_scanner(u1, u2);
            } else if (cmd == "pi-status" && n == 1) {
                return cansim_set_pi_status_objects(w[1].c_str()) == 0;
            } else if (cmd == "pzt-faults" && n == 2) {
                return node_of(1) && number(w[2], a, 0, 255) &&
                       cansim_set_pzt_faults(node, static_cast<uint8_t>(a)) == 0;
            } else if (cmd == "pdo-capacity" && n == 1) {
                if (!u32(1, u1))
                    return false;
                cansim_set_pdo_capacity(u1);
            } else {
                return false;
            }
            // Reached only by the branches that call a void simulator function after their
            // arguments parsed.
            return true;
        },
        name);
}

} // namespace

namespace qx::sim::cansim {

// Called by the library table before enumerating bridges and before connecting, so the control
// file takes effect before the first bridge contact.
void read_control_file()
{
    control_file.read_once(apply_control);
}

} // namespace qx::sim::cansim

extern "C" {

CANSIM_API void cansim_reset(void)
{
    // The bus is restored first, then the control file's state is reset.
    Bus::instance().reset();
    control_file.reset();
}

CANSIM_API int cansim_control(const char *text)
{
    // Applies text with no file name and returns run's result unchanged.
    return apply_control(nullptr, text);
}

CANSIM_API int cansim_select_instrument(const char *name)
{
    // A null name gives -1 without touching the bus.
    return name && Bus::instance().select_instrument(name) ? 0 : -1;
}

CANSIM_API void cansim_clear_bridges(void)
{
    Bus::instance().clear_bridges();
}

CANSIM_API void cansim_add_bridge(const uint8_t ip[4], const uint8_t mac[6])
{
    // A null ip or mac is ignored and no bridge is added.
    if (ip && mac)
        Bus::instance().add_bridge(ip, mac);
}

CANSIM_API void cansim_set_bridges_listed_from(int n)
{
    Bus::instance().set_listed_from(n);
}

CANSIM_API void cansim_set_bridges_overreported(int on)
{
    Bus::instance().set_overreport(on != 0);
}

CANSIM_API void cansim_set_firmware(uint8_t major, uint8_t minor)
{
    Bus::instance().set_firmware(major, minor);
}

CANSIM_API void cansim_set_configuration(int nodeId, int bitRateKbit)
{
    Bus::instance().set_configuration_values(nodeId, bitRateKbit);
}

CANSIM_API void cansim_set_bridge_error(int error, int resets)
{
    Bus::instance().set_bridge_error(error, resets);
}

CANSIM_API int cansim_fail_call(const char *function, int status, int times)
{
    return function && Bus::instance().fail_call(function, status, times) ? 0 : -1;
}

CANSIM_API void cansim_add_node(uint8_t nodeId, uint32_t productId, uint32_t revision)
{
    Bus::instance().add_node(nodeId, productId, revision);
}

CANSIM_API void cansim_remove_node(uint8_t nodeId)
{
    Bus::instance().remove_node(nodeId);
}

CANSIM_API void cansim_set_operational_after(uint8_t nodeId, int polls)
{
    Bus::instance().set_operational_after(nodeId, polls);
}

CANSIM_API int cansim_define_object(uint8_t nodeId, uint16_t index, uint8_t subIndex, int access,
                                    const void *value, uint32_t size, uint32_t maxSize)
{
    return Bus::instance().define_object(nodeId, index, subIndex, access, value, size, maxSize) ? 0 : -1;
}

CANSIM_API int cansim_set_object(uint8_t nodeId, uint16_t index, uint8_t subIndex, const void *value,
                                 uint32_t size)
{
    return Bus::instance().set_object(nodeId, index, subIndex, value, size) ? 0 : -1;
}

CANSIM_API int cansim_get_object(uint8_t nodeId, uint16_t index, uint8_t subIndex, void *value,
                                 uint32_t capacity)
{
    return Bus::instance().get_object(nodeId, index, subIndex, value, capacity);
}

CANSIM_API void cansim_set_abort(uint8_t nodeId, uint16_t index, uint8_t subIndex, uint32_t abortCode)
{
    Bus::instance().set_abort(nodeId, index, subIndex, abortCode);
}

CANSIM_API int cansim_inject_pdo(uint32_t cobId, const uint8_t *data, uint32_t length)
{
    return Bus::instance().inject_pdo(cobId, data, length);
}

CANSIM_API void cansim_inject_emcy(uint8_t nodeId, uint16_t errorCode, uint32_t value0, uint32_t value1,
                                   uint32_t value2, uint8_t errorRegister)
{
    // Packs the three values into the event's inner array, in the order node, code, values,
    // register.
    Bus::instance().inject_emcy({nodeId, errorCode, {{value0, value1, value2}}, errorRegister});
}

CANSIM_API void cansim_stream_pdos(uint32_t cobId, uint32_t first, uint32_t count)
{
    Bus::instance().stream_pdos(cobId, first, count);
}

CANSIM_API void cansim_set_pdo_capacity(uint32_t capacity)
{
    Bus::instance().set_pdo_capacity(capacity);
}

CANSIM_API void cansim_wait_idle(void)
{
    Bus::instance().wait_idle();
}

CANSIM_API void cansim_get_stats(cansim_stats_t *stats)
{
    // A null stats pointer is ignored.
    if (!stats)
        return;
    bool connected = false, callbacks = false;
    // The connected and callbacks flags come back through out-parameters, separately from the
    // counters.
    Bus::Stats s = Bus::instance().stats(&connected, &callbacks);
    stats->enumerations = s.enumerations;
    stats->connects = s.connects;
    stats->configWrites = s.configWrites;
    stats->resets = s.resets;
    stats->sdoReads = s.sdoReads;
    stats->sdoWrites = s.sdoWrites;
    stats->pdosAnnounced = s.pdosAnnounced;
    stats->pdosDropped = s.pdosDropped;
    stats->emcysDelivered = s.emcysDelivered;
    stats->connected = connected;
    stats->callbacksRegistered = callbacks;
    stats->sdoSegments = s.sdoSegments;
}

CANSIM_API void cansim_set_time_source(cansim_time_fn now_ns, void *context)
{
    Bus::instance().set_time_source(now_ns, context);
}

CANSIM_API void cansim_advance(void)
{
    Bus::instance().advance();
}

CANSIM_API int cansim_ramp_point_at(uint8_t nodeId, int64_t ns, uint16_t *point, int64_t *startNs)
{
    return Bus::instance().ramp_point_at(nodeId, ns, point, startNs) ? 1 : 0;
}

CANSIM_API void cansim_set_pi_scanner(uint32_t ramps, uint32_t ddlTables)
{
    Bus::instance().set_pi_scanner(ramps, ddlTables);
}

CANSIM_API int cansim_set_pi_status_objects(const char *which)
{
    // A null which becomes an empty string and is rejected along with any other word.
    const std::string w = which ? which : "";
    if (w != "own" && w != "legacy" && w != "both")
        return -1;
    // "own" passes (true, false), "legacy" passes (false, true) and "both" passes (true, true).
    return Bus::instance().set_pi_status_objects(w != "legacy", w != "own") ? 0 : -1;
}

CANSIM_API int cansim_set_pi_ramp(uint32_t number, float amplitude, float velocity)
{
    return Bus::instance().set_pi_ramp(number, qx::sim::cansim::PiRamp{amplitude, velocity}) ? 0 : -1;
}

CANSIM_API void cansim_set_home_search(uint8_t nodeId, int outcome, uint32_t searchMs, uint32_t moveMs)
{
    qx::sim::cansim::HomeSearch home;
    home.outcome = outcome;
    // Widening to int64_t before the multiply avoids 32-bit overflow. For example, 5000 ms is
    // 5,000,000,000 ns, which is above UINT32_MAX.
    home.searchNs = int64_t(searchMs) * 1000000;
    home.moveNs = int64_t(moveMs) * 1000000;
    Bus::instance().set_home_search(nodeId, home);
}

CANSIM_API int cansim_registered_pdos(uint32_t *cobIds, int capacity)
{
    std::vector<uint32_t> ids = Bus::instance().registered_pdos();
    // Copies at most capacity ids but returns the full count. Calling with capacity 0 writes
    // nothing, so it can be used to size the buffer first.
    for (int i = 0; i < capacity && i < int(ids.size()); ++i)
        cobIds[i] = ids[size_t(i)];
    return int(ids.size());
}

CANSIM_API void cansim_add_closed_loop_nodes(void)
{
    Bus::instance().add_closed_loop_nodes();
}

CANSIM_API void cansim_add_interferometer(uint8_t nodeId, uint32_t productId, uint32_t revision)
{
    Bus::instance().add_interferometer(nodeId, productId, revision);
}

CANSIM_API int cansim_set_pzt_faults(uint8_t nodeId, uint8_t faultBits)
{
    // Only nodes 62 and 52 are accepted; any other node gives -1.
    if (nodeId != 62 && nodeId != 52)
        return -1;
    const uint8_t reg[4] = {0, 0, 0, faultBits}; // the fault bits are the fourth byte
    return cansim_set_object(nodeId, 0x1002, 0, reg, 4);
}

CANSIM_API int cansim_set_amplifier_fault(uint8_t nodeId, int faulted, int clearedByReset)
{
    return Bus::instance().set_amplifier_fault(nodeId, faulted != 0, clearedByReset != 0) ? 0 : -1;
}

CANSIM_API int cansim_set_amplifier_motion(uint8_t nodeId, int targetReached, int32_t window,
                                           int32_t followingError)
{
    Bus &bus = Bus::instance();
    uint16_t sw = 0;
    // Anything but 2 bytes back from the status word gives -1 before any object is written.
    if (bus.get_object(nodeId, 0x6041, 0, &sw, sizeof sw) != 2)
        return -1;
    // Only bit 10 (0x0400) is set or cleared; the other status bits are kept.
    sw = static_cast<uint16_t>(targetReached ? (sw | 0x0400) : (sw & ~0x0400));
    bus.set_object(nodeId, 0x6041, 0, &sw, sizeof sw);
    // The results of these three writes are ignored; once the status word has been read, the
    // function returns 0.
    bus.set_object(nodeId, 0x6067, 0, &window, sizeof window);
    bus.set_object(nodeId, 0x60F4, 0, &followingError, sizeof followingError);
    return 0;
}

CANSIM_API void cansim_set_dmi(int error, int stuckInError, int homeRequired, int busyReads)
{
    Bus::instance().set_dmi(error != 0, stuckInError != 0, homeRequired != 0, busyReads);
}

} // extern "C"
