// The CAN bridge library stand-in: the library's sixteen functions, each handed to the
// simulated bus.  Nothing else is exported.
#include "library_table.h"

#if defined(_WIN32)
// Exports each function under its plain C name: through dllexport on Windows, by default symbol
// visibility elsewhere.
#define CAN_EXPORT extern "C" __declspec(dllexport)
#else
#define CAN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
// Fetches the function table once, on first use; C++ makes the static local's initialisation
// thread-safe, and every export below calls through this table.
const cansim_library_t &lib()
{
    static const cansim_library_t *table = cansim_library();
    return *table;
}
} // namespace

// Each export forwards its arguments unchanged to the matching table function and returns that
// function's result, with no checking of its own.
CAN_EXPORT int CAN_CALL CAN_EnumerateBridges(CAN_BRIDGE_ENTRY *bridges, int capacity)
{
    return lib().enumerateBridges(bridges, capacity);
}
CAN_EXPORT int CAN_CALL CAN_Connect(const uint8_t ipAddress[4])
{
    return lib().connect(ipAddress);
}
CAN_EXPORT int CAN_CALL CAN_Disconnect(void)
{
    return lib().disconnect();
}
CAN_EXPORT int CAN_CALL CAN_GetFirmwareVersion(uint8_t *major, uint8_t *minor)
{
    return lib().getFirmwareVersion(major, minor);
}
CAN_EXPORT int CAN_CALL CAN_GetBridgeConfiguration(int *nodeId, int *bitRateKbit)
{
    return lib().getBridgeConfiguration(nodeId, bitRateKbit);
}
CAN_EXPORT int CAN_CALL CAN_SetBridgeConfiguration(int nodeId, int bitRateKbit)
{
    return lib().setBridgeConfiguration(nodeId, bitRateKbit);
}
CAN_EXPORT int CAN_CALL CAN_GetLastBridgeError(int *error)
{
    return lib().getLastBridgeError(error);
}
CAN_EXPORT int CAN_CALL CAN_ResetBridge(void)
{
    return lib().resetBridge();
}
CAN_EXPORT int CAN_CALL CAN_EnumerateNodes(uint8_t nodes[CAN_NODE_TABLE_SIZE])
{
    return lib().enumerateNodes(nodes);
}
CAN_EXPORT int CAN_CALL CAN_FindNode(uint8_t nodeId, int *status)
{
    return lib().findNode(nodeId, status);
}
CAN_EXPORT int CAN_CALL CAN_GetNodeState(uint8_t nodeId, int *state)
{
    return lib().getNodeState(nodeId, state);
}
// Buffer, size and transfer pass to the table's sdoRead exactly as the caller gave them.
CAN_EXPORT int CAN_CALL CAN_SDORead(uint8_t nodeId, uint16_t index, uint8_t subIndex, void *buffer,
                                    uint32_t size, CAN_TRANSFER *transfer)
{
    return lib().sdoRead(nodeId, index, subIndex, buffer, size, transfer);
}
CAN_EXPORT int CAN_CALL CAN_SDOWrite(uint8_t nodeId, uint16_t index, uint8_t subIndex, const void *buffer,
                                     uint32_t size, CAN_TRANSFER *transfer)
{
    return lib().sdoWrite(nodeId, index, subIndex, buffer, size, transfer);
}
// Both callbacks are handed to the table, which decides when PDO and emergency events are
// delivered.
CAN_EXPORT int CAN_CALL CAN_RegisterEvents(CAN_PDO_CALLBACK onPdo, CAN_EMCY_CALLBACK onEmcy)
{
    return lib().registerEvents(onPdo, onEmcy);
}
CAN_EXPORT int CAN_CALL CAN_RegisterPDO(const CAN_PDO *pdo)
{
    return lib().registerPdo(pdo);
}
CAN_EXPORT int CAN_CALL CAN_GetPDO(CAN_PDO *pdo)
{
    return lib().getPdo(pdo);
}
CAN_EXPORT int CAN_CALL CAN_UnregisterPDOs(void)
{
    return lib().unregisterPdos();
}
