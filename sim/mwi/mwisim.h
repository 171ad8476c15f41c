/* Control interface of the simulated motion library behind the motion library
   stand-in.  Tests and host developers use it to shape the stage, provoke faults,
   post events and read what the library was asked to do.  Every function acts on
   the one simulated controller of the process.

   The stage comes from the configuration file handed to OpenComm_MWI, in the motion
   configuration file's form.  Of its keywords the simulation uses AXIS, NAME,
   GOT_AXIS, HOME_TYPE, STEPS_PER_REV, MICROSTEP, PITCH_GEARRATIO (REVS_PER_IN or
   REVS_PER_MM), TRAVEL, MOTOR_NUM, PROG_ACCEL, PROG_RATE and CAN_CLOSED_LOOP, and
   skips the others.  An axis's node is MOTOR_NUM - 1 (MOTOR_NUM 0: no node), else
   its index.  Positions are counts: pitch (counts per unit) = STEPS_PER_REV x
   MICROSTEP x revolutions per unit.  Velocities are counts per second.  A
   missing file answers status 278, one that cannot be read as a stage 279. */
#ifndef QX_MWISIM_H
#define QX_MWISIM_H

#include <stdint.h>

#if defined(_WIN32)
#define MWISIM_API __declspec(dllexport)
#else
#define MWISIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the start state: closed, no stage, no faults, empty event queue and call
   record, real time, homing taking 1000 ms.  Stops the callback thread first. */
MWISIM_API void mwisim_reset(void);

/* The simulation's time: now_ns(context) in nanoseconds on any monotonic scale, or
   the real monotonic clock when now_ns is null.  Moves and home searches run by it. */
typedef int64_t (*mwisim_time_fn)(void *context);
MWISIM_API void mwisim_set_time_source(mwisim_time_fn now_ns, void *context);

/* The next times calls of the named library function (without _MWI, e.g. "Move")
   answer status (times -1: every call; 0 removes the fault).  The error text then
   reads "simulated status <status> in <name>".  RegisterCanEvents answers 0. */
MWISIM_API void mwisim_fail_call(const char *name, int status, int times);
/* GetErrorString_MWI answers a null text while on. */
MWISIM_API void mwisim_set_null_error_text(int on);

/* ---- Axes ---------------------------------------------------------------------- */
/* Places the axis at counts (actual and commanded), ending any motion; any double
   is kept, so NaN and the largest double ("no position") can be read back. */
MWISIM_API void mwisim_set_position(int axis, double counts);
MWISIM_API int mwisim_get_position(int axis, double *actual, double *commanded);
MWISIM_API int mwisim_get_home_state(int axis);
MWISIM_API void mwisim_set_home_state(int axis, int found);
/* How long a home search runs (sim time). */
MWISIM_API void mwisim_set_home_time_ms(int64_t ms);
#define MWISIM_HOME_OK 0
#define MWISIM_HOME_FAILS 1   /* the search ends without the home found */
#define MWISIM_HOME_ENDLESS 2 /* the axis keeps moving */
MWISIM_API void mwisim_set_home_fault(int axis, int fault);
/* The axis no longer follows joystick enable/disable (its state stays). */
MWISIM_API void mwisim_set_joystick_stuck(int axis, int stuck);
MWISIM_API int mwisim_joystick_enabled(int axis);
/* The kill switch: on stops every axis (status 7, error 21) and queues event 5. */
MWISIM_API void mwisim_set_kill_switch(int on);
MWISIM_API void mwisim_set_amplifier_fault(int axis, int fault);
MWISIM_API int mwisim_align_view_indicator(void);

/* ---- The interferometer board behind the Dmi functions -------------------------------- */
/* Status words: bit 0 an error, bit 1 the reference signal; a channel's flags (channel
   1: the word shifted right by 6) have 0x04 for its measurement signal.  Good: both
   signals present, no error. */
#define MWISIM_DMI_GOOD 0x106u
/* The status word now, and the one a DmiReset_MWI leaves (the start: both good). */
MWISIM_API void mwisim_set_dmi_status(uint32_t status, uint32_t after_reset);
/* Channel 1 or 2 reads count now (its preset dropped), and counts on from there. */
MWISIM_API void mwisim_set_dmi_count(int channel, int32_t count);
/* Both channels count counts_per_count board counts for every count the axis travels
   from now on (axis -1: they stand still); counts wrap at 32 bits. */
MWISIM_API void mwisim_set_dmi_follow(int axis, double counts_per_count);
/* The capture buffer: n counts; a read of it claims extra more delivered than it
   copies (a library that overstates). */
MWISIM_API void mwisim_set_dmi_capture(const int32_t *counts, uint32_t n, uint32_t extra);
/* A read of the capture buffer delivers lost fewer counts than the buffer holds and
   says so (a transfer cut short); 0: all of them. */
MWISIM_API void mwisim_set_dmi_capture_lost(uint32_t lost);

/* ---- Events ---------------------------------------------------------------------- */
/* Queues an event for GetEvent_MWI (v: 6 values, v[0] the code). */
MWISIM_API void mwisim_post_event(const int *v);
MWISIM_API int mwisim_events_waiting(void);
/* PDOs and emergencies go to the registered callbacks on the library's own thread;
   0 when no callbacks are registered (nothing is queued then). */
MWISIM_API int mwisim_emit_pdo(uint32_t cobId, uint32_t length, const uint8_t *data);
MWISIM_API int mwisim_emit_emcy(uint32_t value0, uint32_t value1, uint32_t value2, uint8_t byte0,
                                uint32_t recordValue, uint8_t recordByte, uint8_t byte1);
/* Waits (real time, at most timeout_ms) until the callback thread has delivered all
   it was given; 1 when it has. */
MWISIM_API int mwisim_wait_delivered(int timeout_ms);
/* How many callbacks were delivered since the reset. */
MWISIM_API int mwisim_delivered(void);

/* ---- Control from outside --------------------------------------------------------
   Presets and faults as text, one command a line ('#' to the line's end a comment):
     fail NAME STATUS TIMES        position AXIS COUNTS       home-state AXIS 0|1
     home-time MS                  home-fault AXIS ok|fails|endless
     joystick-stuck AXIS 0|1       kill-switch 0|1            amplifier-fault AXIS 0|1
     dmi-status STATUS AFTER       dmi-count CHANNEL COUNT    dmi-follow AXIS GAIN
     null-error-text 0|1           event CODE [V1 .. V5]      dmi-capture-lost N
   Numbers may be written in hexadecimal (0x106); axes are 0..7, dmi-follow -1 stops
   the channels.  Each command does what the function of its name above does; event
   queues an event for GetEvent_MWI, the values not given 0.  Returns the number of
   lines refused; the other lines apply.  A host that loads the library without this
   header names a file of such commands in the environment variable QX_MWISIM_CONTROL;
   it is read at the first OpenComm_MWI after the start or a reset, before that open
   runs, so "fail OpenComm ..." fails it.  A file that cannot be read, and a refused
   line, are reported on stderr and otherwise ignored: the open goes on. */
MWISIM_API int mwisim_control(const char *text);

/* ---- Call record ------------------------------------------------------------------- */
/* How many times the named function (without _MWI) was called since the reset or
   the last clear. */
MWISIM_API int mwisim_call_count(const char *name);
/* The record, one call a line ("Move 0 16000"); returns the full length, copies at
   most size - 1 characters and a terminator. */
MWISIM_API int mwisim_call_log(char *buffer, int size);
MWISIM_API void mwisim_clear_calls(void);

#ifdef __cplusplus
}
#endif

#endif
