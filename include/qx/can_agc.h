/* The threads that serve the TVR-CAN systems: automatic gain control (the ND wheel
   follows the image brightness) and the sleep-mode watch (a sleep event after an
   idle time without CAN activity).  Every operation returns 0 or an error code,
   except the state queries.

   Threads: the AGC state and the sleep watch are guarded by their own locks; the
   operations that take a record talk to the CAN nodes and follow the CAN rule (one
   host thread at a time).  The AGC and sleep-mode threads belong to the library and
   are stopped by can_agc_stop_thread / stop_sleep_mode, by the CAN power-off, or at
   unload. */
#ifndef QX_CAN_AGC_H
#define QX_CAN_AGC_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;

/* Creates the stop event once and clears the AGC state (the remembered mode and the
   hold count; the mode too when no thread runs).
   @retval 0 done
   @retval ERR_INTERNAL_QX the stop event could not be made */
QX_API int can_agc_init(void);
/* Starts the automatic gain control in a mode.  Only on TVR-CAN systems that require
   the focus and ND wheel node (others: a message and 0).  With a thread running only
   the mode changes; a thread that would not stop blocks new ones (ERR_INTERNAL_QX)
   until it has ended.  In align mode, while held, or without a live camera nothing
   starts (0); the mode is remembered for the last can_agc_hold release.
   @param si    the instrument record
   @param mode  1 or 2 (the thread runs the same control in both; can_agc_mode reports
                it)
   @retval 0 started, mode changed, or nothing to do
   @retval ERR_INVALID_PARAM mode not 1 or 2
   @retval ERR_INTERNAL_QX the thread could not be started
   @retval other a code of can_read_av_state */
QX_API int can_agc_start(struct sys_info_t *si, int mode);
/* Starts the AGC thread in the current mode (can_agc_start is the usual way in).
   @param si  the instrument record; not null
   @retval 0 started
   @retval ERR_SYS_INFO_NOT_AVAIL si null
   @retval ERR_INTERNAL_QX a thread still ending, or none could be started */
QX_API int can_agc_start_thread(struct sys_info_t *si);
/* Stops the thread and waits up to 5 s for it: ERR_INTERNAL_QX when it has not
   ended by then.
   @retval 0 stopped, or none ran
   @retval ERR_INTERNAL_QX still running after 5 s */
QX_API int can_agc_stop_thread(void);
/* Stops a running thread, clears the modes and the hold count and takes the
   ND wheel's level as the current light level (si->llcLevel of the light source).
   Without a running thread, or on a system without AGC, nothing is done.
   @param si  the instrument record
   @retval 0 stopped, or nothing to do
   @retval ERR_INTERNAL_QX the thread did not end within 5 s
   @retval other a CAN code of the level's read */
QX_API int can_agc_stop(struct sys_info_t *si);
/* hold non-zero: hold (a running thread stops, its mode is remembered); zero:
   release (at the last release the remembered mode starts again, with a live camera).
   Holds nest: each hold needs its release.  On a system without AGC nothing is done.
   @param si    the instrument record
   @param hold  non-zero: hold; zero: release
   @retval 0 done
   @retval ERR_INTERNAL_QX the thread did not stop, or could not start again */
QX_API int can_agc_hold(struct sys_info_t *si, int hold);
/* Stops the thread and releases the stop event (can_agc_init makes it again).
   @retval 0 done
   @retval ERR_INTERNAL_QX the thread did not end within 5 s */
QX_API int can_agc_free(void);
/* The current AGC mode.
   @return the mode last set (1 or 2), or 0: never started, after can_agc_stop,
           can_agc_free, a hold that stopped the thread, or a failed thread
           (can_agc_stop_thread alone leaves it) */
QX_API int can_agc_mode(void);
/* Whether the AGC thread runs.
   @return 1 running, 0 not */
QX_API int can_agc_running(void);
/* The hold count (for diagnostics).
   @return the number of holds not yet released */
QX_API int can_agc_hold_count(void);

/* Align/view state: 1 in align mode, 0 in view mode, 255 where the system has
   none.  TVR-CAN systems read the record's view flag; OptCan with the auxiliary
   motor reads the motor's position.
   @param si     the instrument record; not null
   @param state  receives the state; not null
   @retval 0 read
   @retval ERR_INVALID_PARAM si or state null
   @retval other a CAN code of the motor's read */
QX_API int can_read_av_state(struct sys_info_t *si, uint8_t *state);

/* Starts the sleep-mode thread unless it runs; stop_sleep_mode ends and joins it.
   After si->sleepTimeout seconds without CAN activity the thread posts CAN_EVT_SLEEP
   once a second until the host calls can_sleep_mode_asleep; can_sleep_mode_awake
   starts the idle time again.
   @param si  the instrument record; not null
   @retval 0 started, or running already
   @retval ERR_INVALID_PARAM si null
   @retval ERR_INTERNAL_QX the thread could not be started */
QX_API int start_sleep_mode(struct sys_info_t *si);
/* Ends the sleep-mode thread and waits for it.
   @retval 0 always */
QX_API int stop_sleep_mode(void);
/* The host reports that the instrument has gone to sleep (the sleep events stop).
   @retval 0 always */
QX_API int can_sleep_mode_asleep(void);
/* The host reports that the instrument has woken up (the idle time starts again).
   @retval 0 always */
QX_API int can_sleep_mode_awake(void);
/* Whether the sleep-mode thread runs.
   @return 1 running, 0 not */
QX_API int can_sleep_mode_running(void);

QX_END_DECLS

#endif
