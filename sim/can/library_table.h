// The simulated bus's implementations of the library's functions, handed to the
// stand-in library as one table so that the stand-in exports nothing but the
// library's own names.
#pragma once

#include "cansim.h"
#include "devices/can/can_library.h"

extern "C" {

typedef struct cansim_library_t {
    int (*enumerateBridges)(CAN_BRIDGE_ENTRY *, int);
    int (*connect)(const uint8_t *);
    int (*disconnect)(void);
    int (*getFirmwareVersion)(uint8_t *, uint8_t *);
    int (*getBridgeConfiguration)(int *, int *);
    int (*setBridgeConfiguration)(int, int);
    int (*getLastBridgeError)(int *);
    int (*resetBridge)(void);
    int (*enumerateNodes)(uint8_t *);
    int (*findNode)(uint8_t, int *);
    int (*getNodeState)(uint8_t, int *);
    int (*sdoRead)(uint8_t, uint16_t, uint8_t, void *, uint32_t, CAN_TRANSFER *);
    int (*sdoWrite)(uint8_t, uint16_t, uint8_t, const void *, uint32_t, CAN_TRANSFER *);
    int (*registerEvents)(CAN_PDO_CALLBACK, CAN_EMCY_CALLBACK);
    int (*registerPdo)(const CAN_PDO *);
    int (*getPdo)(CAN_PDO *);
    int (*unregisterPdos)(void);
} cansim_library_t;

CANSIM_API const cansim_library_t *cansim_library(void);
}
