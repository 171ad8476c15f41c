/* The threads that serve the TVR-CAN systems: automatic gain control (the ND wheel
   follows the image brightness) and the sleep-mode watch (a sleep event after an
   idle time without CAN activity).  Every operation returns 0 or an error code,
   except the state queries. */
#ifndef QX_CAN_AGC_H
#define QX_CAN_AGC_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;

/* Creates the stop event once and clears the AGC state. */
QX_API int can_agc_init(void);
/* mode 1 or 2.  Only on TVR-CAN systems that require the focus and ND wheel node
   (others: a message and 0).  With a thread running only the mode changes; a thread
   that would not stop blocks new ones (ERR_INTERNAL_QX) until it has ended. */
QX_API int can_agc_start(struct sys_info_t *si, int mode);
QX_API int can_agc_start_thread(struct sys_info_t *si);
/* Stops the thread and waits up to 5 s for it: ERR_INTERNAL_QX when it has not
   ended by then. */
QX_API int can_agc_stop_thread(void);
/* Stops a running thread, clears the modes and the hold count and takes the
   ND wheel's level as the current light level. */
QX_API int can_agc_stop(struct sys_info_t *si);
/* hold non-zero: hold (a running thread stops, its mode is remembered); zero:
   release (at the last release the remembered mode starts again). */
QX_API int can_agc_hold(struct sys_info_t *si, int hold);
QX_API int can_agc_free(void);
QX_API int can_agc_mode(void);
QX_API int can_agc_running(void);
/* The hold count (for diagnostics). */
QX_API int can_agc_hold_count(void);

/* Align/view state: 1 in align mode, 0 in view mode, 255 where the system has
   none. */
QX_API int can_read_av_state(struct sys_info_t *si, uint8_t *state);

/* Starts the sleep-mode thread unless it runs; stop_sleep_mode ends and joins it. */
QX_API int start_sleep_mode(struct sys_info_t *si);
QX_API int stop_sleep_mode(void);
/* The host reports that the instrument has gone to sleep (the sleep events stop)
   and that it has woken up (the idle time starts again). */
QX_API int can_sleep_mode_asleep(void);
QX_API int can_sleep_mode_awake(void);
QX_API int can_sleep_mode_running(void);

QX_END_DECLS

#endif
