/*
 * Publishes the simulated bus as one static table of function pointers, built from captureless
 * lambdas that each forward to the single Bus instance. cansim_library returns that table's
 * address. The bridge-enumeration and connect entries first call read_control_file, so settings
 * from the control file are applied before the first bridge contact.
 */
#include "library_table.h"

#include "sim_bus.h"

using qx::sim::cansim::Bus;

namespace {

// The initialisation is positional, so the lambdas must stay in the same order as the fields of
// cansim_library_t.
const cansim_library_t table = {
    [](CAN_BRIDGE_ENTRY *b, int n) {
        qx::sim::cansim::read_control_file();
        return Bus::instance().enumerate_bridges(b, n);
    },
    [](const uint8_t *ip) {
        qx::sim::cansim::read_control_file();
        return Bus::instance().connect(ip);
    },
    [] { return Bus::instance().disconnect(); },
    [](uint8_t *ma, uint8_t *mi) { return Bus::instance().get_firmware_version(ma, mi); },
    [](int *a, int *b) { return Bus::instance().get_configuration(a, b); },
    [](int a, int b) { return Bus::instance().set_configuration(a, b); },
    [](int *e) { return Bus::instance().get_last_error(e); },
    [] { return Bus::instance().reset_bridge(); },
    [](uint8_t *nodes) { return Bus::instance().enumerate_nodes(nodes); },
    [](uint8_t id, int *s) { return Bus::instance().find_node(id, s); },
    [](uint8_t id, int *s) { return Bus::instance().get_node_state(id, s); },
    [](uint8_t id, uint16_t i, uint8_t s, void *b, uint32_t n, CAN_TRANSFER *t) {
        return Bus::instance().sdo_read(id, i, s, b, n, t);
    },
    [](uint8_t id, uint16_t i, uint8_t s, const void *b, uint32_t n, CAN_TRANSFER *t) {
        return Bus::instance().sdo_write(id, i, s, b, n, t);
    },
    [](CAN_PDO_CALLBACK p, CAN_EMCY_CALLBACK e) { return Bus::instance().register_events(p, e); },
    [](const CAN_PDO *p) { return Bus::instance().register_pdo(p); },
    [](CAN_PDO *p) { return Bus::instance().get_pdo(p); },
    [] { return Bus::instance().unregister_pdos(); },
};

} // namespace

extern "C" CANSIM_API const cansim_library_t *cansim_library(void)
{
    // Every call returns the address of the same static table.
    return &table;
}
