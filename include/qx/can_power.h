/* Bridge connection and node discovery of CAN instruments.  Each operation taking an
   instrument requires a CAN instrument board (ERR_WRONG_INSTR_BOARD otherwise). */
#ifndef QX_CAN_POWER_H
#define QX_CAN_POWER_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;
struct sb_can_info_t;

/* Finds the bridge with the configured MAC address (three listings, 2 s apart) and
   stores its IP address.  At most CAN_MAX_BRIDGES entries are looked at, whatever
   count the library reports. */
QX_API int find_bridge(struct sb_can_info_t *canInfo);
/* Predicates: the node is on the bus; the node became operational within 10 polls. */
QX_API int find_node(uint8_t nodeId, const char *nodeName);
QX_API int wait_for_node_operational(uint8_t nodeId, const char *nodeName);
/* Both of the above and the node's product ID; true only if all three succeed. */
QX_API int get_operational_node(struct sys_info_t *si, uint8_t nodeId, const char *nodeName,
                                uint32_t *productId);
QX_API int can_reset_bridge(struct sys_info_t *si);
/* Reports a bridge power fault or a fault of the selected PZT node: ERR_INST_POWER. */
QX_API int can_check_bridge_status(struct sys_info_t *si);
/* Connects to the bridge found and brings it to node 127, 1000 kbit/s and no
   error: the bridge part of the power-on. */
QX_API int can_bridge_bring_up(struct sys_info_t *si);

/* Powers a CAN instrument on: the bridge brought up, node discovery and set-up by
   system-type group, the ramp set, the wave monitor (KST_CAN, WsTvrCan, JIF_CAN)
   and bad-pixel list, the bridge checks, the bus events registered with the device
   event thread (which must be running), and the sleep-mode thread.  On TVR-CAN
   systems with the focus and ND wheel the AGC is held throughout and released on
   every path; a failure stops the AGC thread and prints "can_inst_on: <error>". */
QX_API int can_inst_on(struct sys_info_t *si);
/* Node discovery and set-up per system-type group (LYRA, LYRA-P, TVR-CAN). */
QX_API int can_lyra60_lyra70_on(struct sys_info_t *si, struct sb_can_info_t *canInfo);
QX_API int can_lyra6P_or_lyra7p_on(struct sys_info_t *si, struct sb_can_info_t *canInfo);
QX_API int can_tvr_on(struct sys_info_t *si, struct sb_can_info_t *canInfo);
/* Lists the nodes of a LYRA instrument, sets the dual brush motor and Triple PZT
   presence flags and prints the node status. */
QX_API int can_init_lyra_node_availability(struct sys_info_t *si);

/* Powers a CAN instrument off: PIFOC offset and LED off, the AGC and sleep-mode
   threads stopped, the bridge released and disconnected.  The CAN settings record is
   kept (only what the power-on filled in is cleared), so the instrument can be
   powered on again. */
QX_API int can_inst_off(struct sys_info_t *si);

QX_END_DECLS

#endif
