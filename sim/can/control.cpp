// The control interface: thin C entry points over the simulated bus.
#include "cansim.h"
#include "sim_bus.h"

using qx::cansim::Bus;

extern "C" {

CANSIM_API void cansim_reset(void)
{
    Bus::instance().reset();
}

CANSIM_API int cansim_select_instrument(const char *name)
{
    return name && Bus::instance().select_instrument(name) ? 0 : -1;
}

CANSIM_API void cansim_clear_bridges(void)
{
    Bus::instance().clear_bridges();
}

CANSIM_API void cansim_add_bridge(const uint8_t ip[4], const uint8_t mac[6])
{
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
    if (!stats)
        return;
    bool connected = false, callbacks = false;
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

CANSIM_API int cansim_set_pi_ramp(uint32_t number, float amplitude, float velocity)
{
    return Bus::instance().set_pi_ramp(number, qx::cansim::PiRamp{amplitude, velocity}) ? 0 : -1;
}

CANSIM_API void cansim_set_home_search(uint8_t nodeId, int outcome, uint32_t searchMs, uint32_t moveMs)
{
    qx::cansim::HomeSearch home;
    home.outcome = outcome;
    home.searchNs = int64_t(searchMs) * 1000000;
    home.moveNs = int64_t(moveMs) * 1000000;
    Bus::instance().set_home_search(nodeId, home);
}

CANSIM_API int cansim_registered_pdos(uint32_t *cobIds, int capacity)
{
    std::vector<uint32_t> ids = Bus::instance().registered_pdos();
    for (int i = 0; i < capacity && i < int(ids.size()); ++i)
        cobIds[i] = ids[size_t(i)];
    return int(ids.size());
}

CANSIM_API void cansim_add_closed_loop_nodes(void)
{
    Bus::instance().add_closed_loop_nodes();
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
    if (bus.get_object(nodeId, 0x6041, 0, &sw, sizeof sw) != 2)
        return -1;
    sw = static_cast<uint16_t>(targetReached ? (sw | 0x0400) : (sw & ~0x0400));
    bus.set_object(nodeId, 0x6041, 0, &sw, sizeof sw);
    bus.set_object(nodeId, 0x6067, 0, &window, sizeof window);
    bus.set_object(nodeId, 0x60F4, 0, &followingError, sizeof followingError);
    return 0;
}

CANSIM_API void cansim_set_dmi(int error, int stuckInError, int homeRequired, int busyReads)
{
    Bus::instance().set_dmi(error != 0, stuckInError != 0, homeRequired != 0, busyReads);
}

} // extern "C"
