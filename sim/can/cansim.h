/* Control interface of the simulated CAN bridge behind the CAN library stand-in.
   Tests and host developers use it to choose the simulated instrument, to inject
   process data objects and emergencies and to provoke faults.  Every function acts
   on the one simulated bus of the process. */
#ifndef QX_CANSIM_H
#define QX_CANSIM_H

#include <stdint.h>

#if defined(_WIN32)
#define CANSIM_API __declspec(dllexport)
#else
#define CANSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the start state: disconnected, no callbacks, no PDO registrations, one
   bridge (IP 192.168.0.50, MAC 00 1A 2B 3C 4D 5E, firmware 1.12, configuration
   127/1000, no error) and the instrument of the environment variable
   QX_CANSIM_INSTRUMENT, else none (the bridge's own node only).  Stops the
   library's thread first. */
CANSIM_API void cansim_reset(void);

/* Replaces the nodes by those of a named instrument: "none", "lyra" (ramp, LED,
   dual brush motor, Triple PZT), "lyra-encoded" (as lyra, brush-motor product
   0x267215D7), "tvr" (ramp, Triple PZT, Large Aperture, two wands, zoom disk,
   ring-spot disk, focus and ND wheel), "optcan" (tvr without the ring-spot disk,
   with the auxiliary motor).  0 on success, -1 for an unknown name. */
CANSIM_API int cansim_select_instrument(const char *name);

/* ---- Bridges ---------------------------------------------------------------- */
CANSIM_API void cansim_clear_bridges(void);
CANSIM_API void cansim_add_bridge(const uint8_t ip[4], const uint8_t mac[6]);
/* The bridges are listed from the n-th enumeration on (1: at once). */
CANSIM_API void cansim_set_bridges_listed_from(int n);
/* on non-zero: CAN_EnumerateBridges returns the number of all bridges even when
   fewer fit in the caller's list (as some library versions do). */
CANSIM_API void cansim_set_bridges_overreported(int on);
CANSIM_API void cansim_set_firmware(uint8_t major, uint8_t minor);
CANSIM_API void cansim_set_configuration(int nodeId, int bitRateKbit);
/* The bridge reports error until it has been reset resets times (-1: never
   clears). */
CANSIM_API void cansim_set_bridge_error(int error, int resets);
/* The next times calls of the named library function (e.g. "CAN_Connect") fail
   with status; times 0 removes the fault. */
CANSIM_API int cansim_fail_call(const char *function, int status, int times);

/* ---- Nodes -------------------------------------------------------------------
   A node answers SDOs from its object dictionary.  Adding a node that exists
   replaces it with an empty dictionary holding only its identity (0x1018/2 product
   code, 0x1018/3 revision). */
CANSIM_API void cansim_add_node(uint8_t nodeId, uint32_t productId, uint32_t revision);
/* The node disappears from the bus (its dictionary is forgotten). */
CANSIM_API void cansim_remove_node(uint8_t nodeId);
/* The node reports operational from the polls-th CAN_GetNodeState on (1: at once,
   -1: never; 0 counts as 1). */
CANSIM_API void cansim_set_operational_after(uint8_t nodeId, int polls);
#define CANSIM_READ 1
#define CANSIM_WRITE 2
/* Defines (or redefines) an object with its value; maxSize above size lets writes
   of any length up to maxSize.  access: CANSIM_READ | CANSIM_WRITE. */
CANSIM_API int cansim_define_object(uint8_t nodeId, uint16_t index, uint8_t subIndex, int access,
                                    const void *value, uint32_t size, uint32_t maxSize);
/* Sets the value of an existing object, as the node itself would. */
CANSIM_API int cansim_set_object(uint8_t nodeId, uint16_t index, uint8_t subIndex, const void *value,
                                 uint32_t size);
/* Copies the object's value; returns its size, or -1 when there is no such object. */
CANSIM_API int cansim_get_object(uint8_t nodeId, uint16_t index, uint8_t subIndex, void *value,
                                 uint32_t capacity);
/* Every transfer to the object (index 0xFFFF: to any object of the node) is aborted
   with abortCode; 0 removes the fault. */
CANSIM_API void cansim_set_abort(uint8_t nodeId, uint16_t index, uint8_t subIndex, uint32_t abortCode);

/* ---- Node time ------------------------------------------------------------------
   Nodes that act over time (ramps playing, home searches, the PI scanner loading its
   tables) read the time from a source: now_ns(context) in nanoseconds on any
   monotonic scale, or the real monotonic clock when now_ns is null (also after
   cansim_reset).  Steps that have come due run at every library call and at
   cansim_advance(), which a test's clock calls whenever it moves. */
typedef int64_t (*cansim_time_fn)(void *context);
CANSIM_API void cansim_set_time_source(cansim_time_fn now_ns, void *context);
CANSIM_API void cansim_advance(void);

/* The point (DAC counts) the ramp node nodeId plays at node time ns of the ramp it
   started last, and that start's node time: 1, or 0 when the node has played nothing
   since the last start or stop.  After the ramp's end its last point. */
CANSIM_API int cansim_ramp_point_at(uint8_t nodeId, int64_t ns, uint16_t *point, int64_t *startNs);

/* ---- Ramp nodes ------------------------------------------------------------------
   The ramp generator (127) and the PZT ramp nodes (62, 52) keep per slot (objects
   0x2003 + slot) the points (sub 5), trigger frame (2), rate in Hz as a float (4) and,
   on PZT nodes, three gains (6, 7, 8).  A completed data write sets the slot's valid
   flag (sub 1), an aborted one clears it.  Writing 1 to 0x2000/0 plays the slot
   selected in 0x2001/0: 0x2000/0 reads 1 for points / rate seconds (for ever at rate
   0), then 0; a slot without a ramp is refused with abort 0x08000022.  Writing 0
   stops the ramp.

   The PI scanner behind the ramp generator keeps numbered ramps 1..ramps; selecting
   one (0x2041/1; others are refused with abort 0x06090030) shows its amplitude (um,
   0x2041/2) and velocity (nm/s, 0x2041/3); starting it (1 to 0x2041/6) sets its
   status (0x2040/0 and 0x2041/11) for amplitude / |velocity|.  Writing 0x2041/19
   loads ddlTables tables: 0x2041/20 reads 0 until two seconds later. */
CANSIM_API void cansim_set_pi_scanner(uint32_t ramps, uint32_t ddlTables);
/* Which of the two PI ramp status objects the bridge keeps: "own" 0x2040/0 only,
   "legacy" 0x2041/11 only, "both" (the default).  An object not kept is absent (its
   transfers abort with 0x06020000 or 0x06090011) and a playing ramp sets only the
   kept ones.  0, or -1 for another text or without node 127. */
CANSIM_API int cansim_set_pi_status_objects(const char *which);

/* The PZT ramp nodes' error register 0x1002/0 (four bytes) carries the fault bits in
   its fourth byte: bits 0, 1, 2 large-aperture channels A, B, C, bit 4 supply
   under-voltage, bit 5 over-voltage, bit 6 VSync lost; the other bytes read 0.  Sets
   those fault bits on node 62 or 52 (0: no fault); -1 for another node. */
CANSIM_API int cansim_set_pzt_faults(uint8_t nodeId, uint8_t faultBits);
CANSIM_API int cansim_set_pi_ramp(uint32_t number, float amplitude, float velocity);

/* ---- Home search -----------------------------------------------------------------
   Writing 3 to 0x2020/0 of a dual motor drive starts its home search: status 0x2021
   reads 0x0A (searching, moving); after searchMs the search ends as outcome says:
   found (0x02, moving to the start position, then 0x00 after moveMs more), failed
   (0x10) or never (stays 0x0A).  Each change is sent by the second transmit PDO.
   Default: found, 0 ms, 0 ms. */
#define CANSIM_HOME_FOUND 0
#define CANSIM_HOME_FAILS 1
#define CANSIM_HOME_NEVER 2
CANSIM_API void cansim_set_home_search(uint8_t nodeId, int outcome, uint32_t searchMs, uint32_t moveMs);

/* ---- Closed-loop axes ------------------------------------------------------------
   Servo amplifiers 16, 18, 20, 22, 24 (statusword 0x6041: bit 3 fault, bit 10 target
   reached; status register 0x1002: bit 19 fault; controlword 0x6040: a rising edge of
   bit 7 resets a fault; 0x6063 position; 0x6067 position window, 10 at first; 0x60F4
   following error; 0x21D6 closed-loop switch) and the QDI51 interferometer board 48
   (status 0x1002: bit 0 error, bit 22 home required; command 0x2100: 0x8000 resets
   the error, 0x0040 clears home required; busy 0x2000).  Added to the bus as it is. */
CANSIM_API void cansim_add_closed_loop_nodes(void);
/* A node that acts as that interferometer board (its status, command and busy
   objects, its reset), with its identity; replaces a node of the same number.
   cansim_set_dmi reaches it as node 48. */
CANSIM_API void cansim_add_interferometer(uint8_t nodeId, uint32_t productId, uint32_t revision);
/* Faults (or clears) an amplifier; clearedByReset 0: a fault reset leaves it faulted.
   -1 for a node that is not an amplifier. */
CANSIM_API int cansim_set_amplifier_fault(uint8_t nodeId, int faulted, int clearedByReset);
/* Sets statusword bit 10, the position window and the following error. */
CANSIM_API int cansim_set_amplifier_motion(uint8_t nodeId, int targetReached, int32_t window,
                                           int32_t followingError);
/* The board's state: error (stuckInError: a reset leaves it), home required, and how
   many reads of the busy byte answer busy after a reset (0: none). */
CANSIM_API void cansim_set_dmi(int error, int stuckInError, int homeRequired, int busyReads);

/* ---- Events ------------------------------------------------------------------
   PDOs whose COB-ID was registered with CAN_RegisterPDO are queued (up to the
   queue capacity; beyond it they are dropped and the next callback reports the
   overrun) and announced on the library's thread.  Returns 1 when queued, 0 when
   the COB-ID is not registered, -1 when dropped for overrun. */
CANSIM_API int cansim_inject_pdo(uint32_t cobId, const uint8_t *data, uint32_t length);
CANSIM_API void cansim_inject_emcy(uint8_t nodeId, uint16_t errorCode, uint32_t value0, uint32_t value1,
                                   uint32_t value2, uint8_t errorRegister);
/* The library's thread itself sends count PDOs with cobId as fast as the consumer
   takes them; data bytes 0..3 hold a running number (little-endian, from first),
   bytes 4..7 zero.  Counts as registered whether or not the COB-ID is. */
CANSIM_API void cansim_stream_pdos(uint32_t cobId, uint32_t first, uint32_t count);
CANSIM_API void cansim_set_pdo_capacity(uint32_t capacity);
/* Blocks until every injected or streamed event has been handed to the callbacks
   (or dropped because none is registered) and no callback runs. */
CANSIM_API void cansim_wait_idle(void);

/* ---- Observation -------------------------------------------------------------- */
typedef struct cansim_stats_t {
    uint32_t enumerations;   /* CAN_EnumerateBridges calls */
    uint32_t connects;       /* successful CAN_Connect calls */
    uint32_t configWrites;   /* CAN_SetBridgeConfiguration calls that succeeded */
    uint32_t resets;         /* CAN_ResetBridge calls that succeeded */
    uint32_t sdoReads;       /* CAN_SDORead calls that reached a node */
    uint32_t sdoWrites;      /* CAN_SDOWrite calls that reached a node */
    uint32_t pdosAnnounced;  /* PDOs announced through the callback */
    uint32_t pdosDropped;    /* PDOs dropped for overrun */
    uint32_t emcysDelivered; /* emergencies handed to the callback */
    int connected;           /* a connection is open */
    int callbacksRegistered; /* a PDO or emergency callback is registered */
    uint32_t sdoSegments;    /* SDO request frames that reached a node, each answered:
                                1 for up to 4 bytes, else 1 + ceil(bytes / 7) */
} cansim_stats_t;
CANSIM_API void cansim_get_stats(cansim_stats_t *stats);
/* The registered COB-IDs, in registration order; returns their number (more than
   capacity when cut). */
CANSIM_API int cansim_registered_pdos(uint32_t *cobIds, int capacity);

/* ---- Control from outside ----------------------------------------------------------
   Presets and faults as text, one command a line ('#' to the line's end a comment):
     instrument NAME               fail FUNCTION STATUS TIMES
     firmware MAJOR MINOR          configuration NODE KBIT
     bridge-error ERROR RESETS     bridges-listed-from N      bridges-overreported 0|1
     add-node NODE PRODUCT REVISION        remove-node NODE
     operational-after NODE POLLS          abort NODE INDEX SUB CODE
     object NODE INDEX SUB SIZE VALUE      (an existing object; SIZE 1, 2 or 4 bytes)
     home-search NODE found|fails|never SEARCH_MS MOVE_MS
     closed-loop-nodes             amplifier-fault NODE 0|1 CLEARED_BY_RESET
     dmi ERROR STUCK HOME_REQUIRED BUSY_READS
     pi-scanner RAMPS TABLES       pdo-capacity N
     pzt-faults NODE BITS          pi-status own|legacy|both
   Each does what the function of its name above does; numbers may be written in
   hexadecimal (0x2000).  Returns the number of lines refused; the other lines apply,
   in order.  A host that loads the library without this header names a file of such
   commands in the environment variable QX_CANSIM_CONTROL; it is read at the first
   CAN_EnumerateBridges or CAN_Connect after the start or a reset, before that call
   runs, after QX_CANSIM_INSTRUMENT has chosen the instrument.  A file that cannot be
   read, and a refused line, are reported on stderr and otherwise ignored: the call
   goes on.  No events come from the file: nothing is registered for them yet. */
CANSIM_API int cansim_control(const char *text);

#ifdef __cplusplus
}
#endif

#endif
