/* The CAN bridge library as qx uses it: sixteen functions behind one header.  The
   library is linked at build time (imported), like the instrument maker's own.
   Every function returns 1 for success; CAN_EnumerateBridges returns the number of
   bridges found.  Failures are the small negative statuses of can_err_to_err.
   Kept plain C so that the library's stand-in implements it as it is. */
#ifndef QX_CAN_LIBRARY_H
#define QX_CAN_LIBRARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CAN_CALL __stdcall
#else
#define CAN_CALL
#endif

/* Library statuses. */
#define CAN_OK 1
#define CAN_STATUS_ERROR (-1)
#define CAN_STATUS_NOT_CONNECTED (-2)
#define CAN_STATUS_TIMEOUT (-3)
#define CAN_STATUS_TCP_ERROR (-4)
#define CAN_STATUS_BUFFER_TOO_SMALL (-5)
#define CAN_STATUS_NO_PDO (-6)

#define CAN_MAX_BRIDGES 127
#define CAN_NODE_TABLE_SIZE 128
#define CAN_NODE_PRESENT 2     /* CAN_EnumerateNodes entry, CAN_FindNode status */
#define CAN_NODE_OPERATIONAL 2 /* CAN_GetNodeState state */

/* One bridge of CAN_EnumerateBridges: 10 bytes. */
typedef struct CAN_BRIDGE_ENTRY {
    uint8_t ipAddress[4];
    uint8_t macAddress[6];
} CAN_BRIDGE_ENTRY;

/* Outcome of one SDO transfer. */
typedef struct CAN_TRANSFER {
    uint32_t bytesTransferred;
    uint32_t result;    /* 1: the node completed the transfer */
    uint32_t abortCode; /* the node's SDO abort code otherwise */
} CAN_TRANSFER;

/* One process data object: 20 bytes. */
typedef struct CAN_PDO {
    uint32_t cobId;
    uint32_t timeStamp;  /* bus time in microseconds; qx does not read it */
    uint32_t dataLength; /* qx does not read it */
    uint8_t data[8];
} CAN_PDO;

/* Node-specific words of an emergency message. */
typedef struct CAN_EMCY_DATA {
    uint32_t value[3];
} CAN_EMCY_DATA;

/* Run on the library's own thread.  nWaiting PDOs can be fetched with CAN_GetPDO;
   overrun is non-zero when the library had to drop PDOs since the last call. */
typedef void(CAN_CALL *CAN_PDO_CALLBACK)(int nWaiting, int overrun, int reserved1, int reserved2);
typedef void(CAN_CALL *CAN_EMCY_CALLBACK)(uint32_t nodeId, uint32_t errorCode, const CAN_EMCY_DATA *data,
                                          uint8_t errorRegister);

int CAN_CALL CAN_EnumerateBridges(CAN_BRIDGE_ENTRY *bridges, int capacity);
int CAN_CALL CAN_Connect(const uint8_t ipAddress[4]);
int CAN_CALL CAN_Disconnect(void);
int CAN_CALL CAN_GetFirmwareVersion(uint8_t *major, uint8_t *minor);
int CAN_CALL CAN_GetBridgeConfiguration(int *nodeId, int *bitRateKbit);
int CAN_CALL CAN_SetBridgeConfiguration(int nodeId, int bitRateKbit);
int CAN_CALL CAN_GetLastBridgeError(int *error);
int CAN_CALL CAN_ResetBridge(void);
int CAN_CALL CAN_EnumerateNodes(uint8_t nodes[CAN_NODE_TABLE_SIZE]);
int CAN_CALL CAN_FindNode(uint8_t nodeId, int *status);
int CAN_CALL CAN_GetNodeState(uint8_t nodeId, int *state);
int CAN_CALL CAN_SDORead(uint8_t nodeId, uint16_t index, uint8_t subIndex, void *buffer, uint32_t size,
                         CAN_TRANSFER *transfer);
int CAN_CALL CAN_SDOWrite(uint8_t nodeId, uint16_t index, uint8_t subIndex, const void *buffer, uint32_t size,
                          CAN_TRANSFER *transfer);
/* Null callbacks unregister; once it returns, no callback runs any more. */
int CAN_CALL CAN_RegisterEvents(CAN_PDO_CALLBACK onPdo, CAN_EMCY_CALLBACK onEmcy);
/* Only the COB-ID of the record is read. */
int CAN_CALL CAN_RegisterPDO(const CAN_PDO *pdo);
/* CAN_STATUS_NO_PDO when none is queued. */
int CAN_CALL CAN_GetPDO(CAN_PDO *pdo);
int CAN_CALL CAN_UnregisterPDOs(void);

#ifdef __cplusplus
}
#endif

#endif
