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
} cansim_stats_t;
CANSIM_API void cansim_get_stats(cansim_stats_t *stats);
/* The registered COB-IDs, in registration order; returns their number (more than
   capacity when cut). */
CANSIM_API int cansim_registered_pdos(uint32_t *cobIds, int capacity);

#ifdef __cplusplus
}
#endif

#endif
