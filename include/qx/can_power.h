/* Bridge connection and node discovery of CAN instruments.  Each operation taking an
   instrument requires a CAN instrument board (ERR_WRONG_INSTR_BOARD otherwise).

   Threads: power-on and power-off are start-up and shut-down calls (one thread, no
   other call on the record running); the others follow the CAN rule (one host
   thread at a time).  Waits go through the replaceable clock. */
#ifndef QX_CAN_POWER_H
#define QX_CAN_POWER_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;
struct sb_can_info_t;

/* Finds the bridge with the configured MAC address (three listings, 2 s apart) and
   stores its IP address.  At most CAN_MAX_BRIDGES entries are looked at, whatever
   count the library reports.
   @param canInfo  the CAN settings: macAddress read, ipAddress written (all 0xFF
                   until found); not null
   @retval 0 found
   @retval ERR_INVALID_PARAM canInfo null
   @retval ERR_CAN_FINDING_BRIDGE the listing failed or found no bridge
   @retval ERR_CAN_MACADDRESS_ERROR no bridge with that MAC address
   @retval other can_err_to_err of a failed listing */
QX_API int find_bridge(struct sb_can_info_t *canInfo);
/* Whether the node is on the bus (failures are printed).
   @param nodeId    the CAN node ID
   @param nodeName  the node's name for messages
   @return 1 present, 0 not or the query failed */
QX_API int find_node(uint8_t nodeId, const char *nodeName);
/* Whether the node became operational within 10 polls, 200 ms apart (through the
   replaceable clock).
   @param nodeId    the CAN node ID
   @param nodeName  the node's name for messages
   @return 1 operational, 0 not in time or the query failed */
QX_API int wait_for_node_operational(uint8_t nodeId, const char *nodeName);
/* Both of the above and the node's product ID; true only if all three succeed.
   @param si         the instrument record
   @param nodeId     the CAN node ID
   @param nodeName   the node's name for messages
   @param productId  receives the product ID; may be null
   @return 1 present, operational and read; 0 otherwise (the failure printed) */
QX_API int get_operational_node(struct sys_info_t *si, uint8_t nodeId, const char *nodeName,
                                uint32_t *productId);
/* Resets the CAN bridge.
   @param si  the instrument record
   @retval 0 reset
   @retval ERR_WRONG_INSTR_BOARD si null or not a CAN board
   @retval ERR_HW_FAIL the library's reset failed */
QX_API int can_reset_bridge(struct sys_info_t *si);
/* Reports a bridge power fault or a fault of the selected PZT node: ERR_INST_POWER.
   @param si  the instrument record
   @retval 0 no fault
   @retval ERR_WRONG_INSTR_BOARD si null or not a CAN board
   @retval ERR_INST_POWER a fault (printed)
   @retval other a CAN code of the status reads */
QX_API int can_check_bridge_status(struct sys_info_t *si);
/* Connects to the bridge found and brings it to node 127, 1000 kbit/s and no
   error (up to 10 resets): the bridge part of the power-on.
   @param si  the instrument record with its CAN settings (canInfo)
   @retval 0 up
   @retval ERR_WRONG_INSTR_BOARD si null or not a CAN board
   @retval ERR_HW_FAIL no CAN settings
   @retval ERR_CAN_MACADDRESS_ERROR no MAC address configured, or no bridge with it
   @retval ERR_CAN_FINDING_BRIDGE no bridge found, or the connection failed
   @retval ERR_CAN_BRIDGE_ERROR a bridge query or setting failed, or its error stays
   @retval other a code of find_bridge or can_reset_bridge */
QX_API int can_bridge_bring_up(struct sys_info_t *si);

/* Powers a CAN instrument on: the bridge brought up, node discovery and set-up by
   system-type group, the ramp set, the wave monitor (KST_CAN, WsTvrCan, JIF_CAN)
   and bad-pixel list, the bridge checks, the bus events registered with the device
   event thread (which must be running), and the sleep-mode thread.  On TVR-CAN
   systems with the focus and ND wheel the AGC is held throughout and released on
   every path; a failure stops the AGC thread and prints "can_inst_on: <error>".
   Start-up rule: one thread, no other call on the record running.
   @param si  the instrument record, calibration read
   @retval 0 on
   @retval ERR_WRONG_INSTR_BOARD si null or not a CAN board
   @retval ERR_HW_FAIL no CAN settings (canInfo)
   @retval other the code of the step that failed */
QX_API int can_inst_on(struct sys_info_t *si);
/* Node discovery and set-up of a LYRA instrument (can_inst_on's step for that
   system-type group).
   @param si       the instrument record
   @param canInfo  its CAN settings; not null
   @retval 0 set up
   @retval ERR_WRONG_INSTR_BOARD si null or not a CAN board
   @retval ERR_HW_FAIL canInfo null
   @retval other the code of the step that failed */
QX_API int can_lyra60_lyra70_on(struct sys_info_t *si, struct sb_can_info_t *canInfo);
/* As can_lyra60_lyra70_on, for LYRA-P instruments.
   @param si       the instrument record
   @param canInfo  its CAN settings; not null
   @retval 0 set up
   @retval other as can_lyra60_lyra70_on */
QX_API int can_lyra6P_or_lyra7p_on(struct sys_info_t *si, struct sb_can_info_t *canInfo);
/* As can_lyra60_lyra70_on, for TVR-CAN instruments; a failure disables the
   diffuser-disk nodes again.
   @param si       the instrument record
   @param canInfo  its CAN settings; not null
   @retval 0 set up
   @retval other as can_lyra60_lyra70_on */
QX_API int can_tvr_on(struct sys_info_t *si, struct sb_can_info_t *canInfo);
/* Lists the nodes of a LYRA instrument, sets the dual brush motor and Triple PZT
   presence flags and prints the node status.
   @param si  the instrument record
   @retval 0 listed
   @retval ERR_WRONG_INSTR_BOARD si null or not a CAN board
   @retval other a CAN code of the listing */
QX_API int can_init_lyra_node_availability(struct sys_info_t *si);

/* Powers a CAN instrument off: PIFOC offset and LED off, the AGC and sleep-mode
   threads stopped, the bridge released and disconnected.  The CAN settings record is
   kept (only what the power-on filled in is cleared), so the instrument can be
   powered on again.  Every step runs even when one fails.
   @param si  the instrument record
   @retval 0 off
   @retval ERR_WRONG_INSTR_BOARD si null or not a CAN board
   @retval other the code of the first step that failed */
QX_API int can_inst_off(struct sys_info_t *si);

QX_END_DECLS

#endif
