/* Control interface of the simulated real-time I/O driver behind the driver library
   stand-in: a board per unit (a Tundra instrument board or an LCDMI interferometer
   card), faults and a record of every transfer.  Every function acts on the one
   simulated driver of the process. */
#ifndef QX_RTIOSIM_H
#define QX_RTIOSIM_H

#include <stdint.h>

#if defined(_WIN32)
#define RTIOSIM_API __declspec(dllexport)
#else
#define RTIOSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the start state: the units of QX_RTIOSIM_UNITS ("0=tundra,1=lcdmi"), else
   unit 0 a Tundra board; nothing open, no faults, no transfers, boards as powered up;
   the time source back to its default (below).  The start state of the process is
   the same. */
RTIOSIM_API void rtiosim_reset(void);

/* ---- Board time -------------------------------------------------------------------
   Boards that act over time (a Tundra board playing a ramp) read it from now_ns(context),
   in nanoseconds on any monotonic scale, at every request and query.  Without a source
   (null) the boards have no time: a started ramp runs until its running flag is
   cleared (rtiosim_tundra_set).  The default, also after rtiosim_reset, is no source,
   or the real monotonic clock when QX_RTIOSIM_CLOCK=real is in the environment (a
   host in another process than its simulated instrument). */
typedef int64_t (*rtiosim_time_fn)(void *context);
RTIOSIM_API void rtiosim_set_time_source(rtiosim_time_fn now_ns, void *context);
/* Replaces the boards: "unit=kind" items separated by commas, kind tundra or lcdmi
   ("" for none).  0, or -1 for a malformed text (nothing changed). */
RTIOSIM_API int rtiosim_set_units(const char *spec);
RTIOSIM_API int rtiosim_is_open(int unit);

/* ---- Faults (system error numbers as the driver gives them) ------------------
   The n-th next request to the unit fails (31); a request on register reg fails
   (31) until cleared with reg -1; the device goes away while open (every request
   fails with 1167 until the next reset, or until it is plugged back). */
RTIOSIM_API void rtiosim_fail_request(int unit, int n);
RTIOSIM_API void rtiosim_fail_register(int unit, int reg);
RTIOSIM_API void rtiosim_unplug(int unit);
RTIOSIM_API void rtiosim_replug(int unit);

/* ---- Transfer record ----------------------------------------------------------- */
typedef struct rtiosim_transfer_t {
    uint32_t operation; /* 1..3 read, 4..6 write */
    uint32_t reg;
    uint32_t value; /* written, or answered */
} rtiosim_transfer_t;
/* Copies up to capacity transfers (oldest first); gives how many there are. */
RTIOSIM_API int rtiosim_transfers(int unit, rtiosim_transfer_t *out, int capacity);
RTIOSIM_API void rtiosim_clear_transfers(int unit);

/* ---- LCDMI card (channels 1..3) ------------------------------------------------
   Register 0 commands: 8 initialise (counts 0, latched channel errors cleared),
   1 clear latched channel errors, 2 zero the three counts, 4 reset (as 8 and
   control words 0). */
RTIOSIM_API void rtiosim_lcdmi_set_count(int unit, int channel, int32_t count);
/* Counts added after each read of the channel's position (a moving stage). */
RTIOSIM_API void rtiosim_lcdmi_set_velocity(int unit, int channel, int32_t perRead);
/* channel 0: the general status byte. */
RTIOSIM_API void rtiosim_lcdmi_set_status(int unit, int channel, uint8_t status);
RTIOSIM_API void rtiosim_lcdmi_set_signal(int unit, int channel, uint16_t strength);
/* The last value written to a register (0, 4, 8, 12, 16, 20, 24, 28); -1 when none. */
RTIOSIM_API int64_t rtiosim_lcdmi_written(int unit, int reg);

/* ---- Tundra board ----------------------------------------------------------------- */
typedef struct rtiosim_tundra_t {
    uint8_t boardType, versions;       /* registers 13 and 12 */
    uint8_t motorControl, rampControl; /* last written registers 0 and 1 */
    uint8_t zoomAt;                    /* 0, 1: end position reached; 255: between */
    uint8_t overCurrent, stackFault, groundFault, hvOffForced;
    uint8_t controllerSupplyFault, instrumentSupplyFault, stateA5, stateE;
    uint8_t running;
    uint16_t startAddress, endAddress, rate, page, llc;
    int16_t dac;
    uint32_t dacWrites; /* writes of the DAC's high byte */
    uint8_t zoomStall;  /* the zoom motor is stalled: driving, it trips at once and stays put */
} rtiosim_tundra_t;
RTIOSIM_API int rtiosim_tundra_get(int unit, rtiosim_tundra_t *state);
/* Presets: zoomAt, overCurrent (the over-current latch of status A bit 4, cleared only
   by a rising edge of register 0 bit 3), zoomStall, stackFault, groundFault,
   hvOffForced, the supply faults, stateA5, stateE (register 14 bits 1, 2), boardType,
   versions, running are taken (running cleared ends a ramp's play there); the rest is
   ignored. */
RTIOSIM_API int rtiosim_tundra_set(int unit, const rtiosim_tundra_t *state);
/* Status A reads the zoom motor takes to reach an end position (0: never). */
RTIOSIM_API void rtiosim_tundra_set_zoom_polls(int unit, int polls);
/* With a time source, a started ramp plays from the start address to the end address,
   one word every (65536 - rate) x 250 ns: status B bit 1 is set while it plays and the
   current ramp address (registers 4, 5) follows it, resting on the end address after
   it.  The scanner's DAC level (14-bit two's complement, -8192..8191) at time ns: the
   ramp word playing then, the last word after the play until the DAC is written,
   else the last DAC value written.  start_ns gets the start time of the last ramp
   started (-1: none).  1 while a ramp plays at ns, else 0. */
RTIOSIM_API int rtiosim_tundra_scanner_at(int unit, int64_t ns, int32_t *level, int64_t *start_ns);
/* A word of the 64 K-word ramp memory. */
RTIOSIM_API int rtiosim_tundra_ramp_word(int unit, uint32_t address);
/* Every DAC value written since the reset, in order (up to capacity); gives the count. */
RTIOSIM_API int rtiosim_tundra_dac_values(int unit, int16_t *out, int capacity);

/* ---- Control from outside --------------------------------------------------------
   Presets and faults as text, one command a line ('#' to the line's end a comment):
     units [SPEC]                  fail-request UNIT N        fail-register UNIT REG
     unplug UNIT                   replug UNIT                zoom-polls UNIT N
     tundra UNIT FIELD VALUE
     lcdmi-count UNIT CHANNEL COUNT        lcdmi-velocity UNIT CHANNEL PER_READ
     lcdmi-status UNIT CHANNEL STATUS      lcdmi-signal UNIT CHANNEL STRENGTH
   Each does what the function of its name above does (units: rtiosim_set_units, no
   SPEC for no units); FIELD is one of the rtiosim_tundra_t fields rtiosim_tundra_set
   takes, by its name (zoomAt, overCurrent, ..., running).  Numbers may be written in
   hexadecimal (0xA5).  A command for a unit without a board of its kind, or with a
   value out of range, is refused.  Returns the number of lines refused; the other
   lines apply, in order.  A host that loads the driver library without this header
   names a file of such commands in the environment variable QX_RTIOSIM_CONTROL; it is
   read at the first device open after the start or a reset, before that open, so
   "units" there decides which units the open finds.  A file that cannot be read, and
   a refused line, are reported on stderr and otherwise ignored: the open goes on. */
RTIOSIM_API int rtiosim_control(const char *text);

#ifdef __cplusplus
}
#endif

#endif
