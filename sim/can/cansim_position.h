/* Simulated position instrument nodes for the CAN bridge simulator: the
   interferometer board on node 48 and step-network encoder readouts.  Their objects
   are set and inspected with cansim_set_object and cansim_get_object. */
#ifndef QX_CANSIM_POSITION_H
#define QX_CANSIM_POSITION_H

#include <stdint.h>

#include "cansim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interferometer board at nodeId (48 on an instrument): position counts
   0x6020/1-2 (int32, read), presets 0x6010/1-2 (int32, write), status word 0x1002/0
   (uint32, read; 0x106: reference and both measurement signals present, no error),
   reset command 0x2100/0 (uint16, write), busy byte 0x2000/0 (uint8, read; 0),
   capture count 0x2002/3 (uint32, read; 0) and capture buffer 0x2002/4 (big-endian
   int32 values, read; up to 16384). */
CANSIM_API void cansim_add_qdi51_board(uint8_t nodeId);
/* A step-network readout at nodeId: status 0x2190/0 (uint16, read; 0), control
   0x2194/0 (uint16, read and write; 0), position 0x2240/0 (int32, read and write; 0). */
CANSIM_API void cansim_add_stepnet_node(uint8_t nodeId);

#ifdef __cplusplus
}
#endif

#endif
