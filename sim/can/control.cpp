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
}

CANSIM_API int cansim_registered_pdos(uint32_t *cobIds, int capacity)
{
    std::vector<uint32_t> ids = Bus::instance().registered_pdos();
    for (int i = 0; i < capacity && i < int(ids.size()); ++i)
        cobIds[i] = ids[size_t(i)];
    return int(ids.size());
}

} // extern "C"
