/* Control interface of the simulated quadrature readout cards behind the card
   library stand-in.  Every function acts on the one simulated card set of the
   process. */
#ifndef QX_QUADSIM_H
#define QX_QUADSIM_H

#include <stdint.h>

#if defined(_WIN32)
#define QUADSIM_API __declspec(dllexport)
#else
#define QUADSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the start state: cards at device digits 0 and 1, none initialised, all
   counters and origins 0, no failures armed, call counts 0. */
QUADSIM_API void quadsim_reset(void);
/* The device digits (bit d: digit d, 0..9) that have a card. */
QUADSIM_API void quadsim_set_cards(uint32_t mask);
/* The raw counter of a card's first or second channel (1 or 2). */
QUADSIM_API void quadsim_set_counter(int device, int channel, int32_t value);
/* The n-th next call (1: the next) of the named library function fails. */
QUADSIM_API void quadsim_fail(const char *function, int n);
/* How often the named library function was called since the reset. */
QUADSIM_API int quadsim_calls(const char *function);
/* The mode the card was last initialised with (-1: never), and whether a card was
   initialised. */
QUADSIM_API int quadsim_mode(int device);
QUADSIM_API int quadsim_initialized(void);

/* Presets and faults as text, one command a line ('#' to the line's end a comment):
     cards MASK                    counter DEVICE CHANNEL VALUE
     fail FUNCTION N
   Each does what quadsim_set_cards, quadsim_set_counter and quadsim_fail do; MASK may
   be written in hexadecimal (0x3), FUNCTION is one of the library's nine functions
   and N at least 1.  Returns the number of lines refused; the other lines apply.  A
   host that loads the card library without this header names a file of such commands
   in the environment variable QX_QUADSIM_CONTROL; it is read at the first call into
   the library after the start or a reset, before that call runs, so "fail" can fail
   it.  A file that cannot be read, and a refused line, are reported on stderr and
   otherwise ignored: the call goes on. */
QUADSIM_API int quadsim_control(const char *text);

#ifdef __cplusplus
}
#endif

#endif
