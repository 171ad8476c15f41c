/* Control interface of the simulated PMAC card behind the PMAC communication library
   stand-in.  Tests and host developers shape the cards, provoke faults, send the
   card's unsolicited characters and read what the library was asked to do.

   A card runs a program of a chosen version (P1, P2; 3.0 by default) with the
   instrument's variables: moves (Pn50, Pn52, Pn63 with P28 holding new moves,
   Pn67 the position, Pn58/Pn59 error and status, In16 the velocity in counts per
   millisecond), homing (action 14 with P21; P22, P23, Mn45, In25 bit 17), joystick
   actions (9: P71, P72 -> Pn51), clamps (24: P73, P74, Pn82 bit 10 -> Mn97 bit 1),
   stops (action 6, the abort characters 0x01 and "&n A"), the action handshake
   (P950 code, P951 wait flag, P952 request, P953 toggle, P31 busy, P30 running,
   P27 status) and the DISPLAY command.  Every card is separate, keyed by device
   number; any device number opens.  Motors move by a settable time source. */
#ifndef QX_PMACSIM_H
#define QX_PMACSIM_H

#include <stdint.h>

#define PMACSIM_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* No cards, no faults, empty call record, real time, homing taking 1000 ms. */
PMACSIM_API void pmacsim_reset(void);
typedef int64_t (*pmacsim_time_fn)(void *context);
/* now_ns(context): nanoseconds on any monotonic scale; null: the real clock. */
PMACSIM_API void pmacsim_set_time_source(pmacsim_time_fn now_ns, void *context);

/* The card's stage from a motion configuration file: the axes with a MOTOR_NUM
   give their motor's travel limits (TRAVEL min and max times STEPS_PER_REV x
   MICROSTEP x revolutions per unit) and CONFIG gives P3..P8.  0, or -1 when the file
   cannot be read. */
PMACSIM_API int pmacsim_load_stage(int device, const char *path);
PMACSIM_API void pmacsim_set_program_version(int device, int major, int minor);
/* Any card variable, read and written as the card's program sees it. */
PMACSIM_API void pmacsim_set_var(int device, char letter, unsigned number, double value);
PMACSIM_API double pmacsim_get_var(int device, char letter, unsigned number);

/* ---- Motors ----------------------------------------------------------------------- */
PMACSIM_API void pmacsim_set_position(int device, int motor, double counts);
PMACSIM_API double pmacsim_position(int device, int motor);
PMACSIM_API int pmacsim_moving(int device, int motor);
PMACSIM_API void pmacsim_set_home_time_ms(int64_t ms);
#define PMACSIM_HOME_OK 0
#define PMACSIM_HOME_FAILS 1   /* the run ends without the home found */
#define PMACSIM_HOME_ENDLESS 2 /* the run never ends */
PMACSIM_API void pmacsim_set_home_fault(int device, int motor, int fault);
/* The motor's joystick state no longer follows the joystick action. */
PMACSIM_API void pmacsim_set_joystick_stuck(int device, int motor, int stuck);
/* On: every motor stops (status 7, error 21), P27 = 21 and 0x05 is sent. */
PMACSIM_API void pmacsim_set_kill_switch(int device, int on);

/* ---- Output and interrupt ------------------------------------------------------------ */
/* Sends an unsolicited character and sets the interrupt event (when one is hooked). */
PMACSIM_API void pmacsim_emit(int device, char c);
/* The character is sent during the variable access after the next count ones. */
PMACSIM_API void pmacsim_emit_after(int device, char c, int count);
/* The card never stops talking ('x' after 'x'). */
PMACSIM_API void pmacsim_set_endless_output(int device, int on);
PMACSIM_API int pmacsim_output_waiting(int device);
/* 1 while an event object is hooked to the card's interrupt. */
PMACSIM_API int pmacsim_interrupt_hooked(int device);
/* The last DISPLAY text (between the quotes); returns its length. */
PMACSIM_API int pmacsim_display(int device, char *buffer, int size);

/* ---- Faults ------------------------------------------------------------------------------ */
/* Reads of the variable answer the caller's default. */
PMACSIM_API void pmacsim_set_unreadable(int device, char letter, unsigned number, int on);
#define PMACSIM_ACTION_OK 0
#define PMACSIM_TOGGLE_ZERO 1  /* P953 reads 0: no handshake */
#define PMACSIM_TOGGLE_STUCK 2 /* requests are never taken */
#define PMACSIM_BUSY_STUCK 3   /* P31 stays nonzero */
PMACSIM_API void pmacsim_set_action_fault(int device, int fault);
/* The next times calls of OpenPmacDevice, ClosePmacDevice or PmacINTRFireEventInit
   fail (times -1: every call; 0 removes the fault). */
PMACSIM_API void pmacsim_fail_call(const char *name, int times);

/* ---- Control from outside -------------------------------------------------------------
   Presets and faults as text, one command a line ('#' starts a comment):
     stage DEVICE PATH             version DEVICE MAJOR MINOR
     var DEVICE LETTER NUMBER VALUE   unreadable DEVICE LETTER NUMBER
     action-fault DEVICE ok|toggle-zero|toggle-stuck|busy-stuck
     home-fault DEVICE MOTOR ok|fails|endless   home-time MS
     kill DEVICE 0|1               endless-output DEVICE 0|1
     fail FUNCTION TIMES
   Returns the number of lines refused.  A host that loads the library without this
   header names a file of such commands in the environment variable
   QX_PMACSIM_CONTROL; it is read at the first OpenPmacDevice (after a reset). */
PMACSIM_API int pmacsim_control(const char *text);

/* ---- Call record ---------------------------------------------------------------------------- */
/* How many times the named library function was called since the reset or clear. */
PMACSIM_API int pmacsim_call_count(const char *name);
/* One call a line ("PmacSetVariableLong 0 P21 3"), PmacReadReady left out; returns
   the full length, copies at most size - 1 characters and a terminator. */
PMACSIM_API int pmacsim_call_log(char *buffer, int size);
PMACSIM_API void pmacsim_clear_calls(void);

#ifdef __cplusplus
}
#endif

#endif
