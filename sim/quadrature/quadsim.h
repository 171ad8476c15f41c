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

#ifdef __cplusplus
}
#endif

#endif
