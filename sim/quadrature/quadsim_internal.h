// What the card library stand-in asks of the simulated cards.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define QUADSIM_INTERNAL __declspec(dllexport)
#else
#define QUADSIM_INTERNAL __attribute__((visibility("default")))
#endif

namespace qx::sim::quadsim {
// Each returns 0 on success and 1 on failure, except is_initialized, which returns 1 or 0. channel
// is 1 or 2.
QUADSIM_INTERNAL int32_t initialize(int32_t device, int32_t mode);
QUADSIM_INTERNAL int32_t is_initialized();
QUADSIM_INTERNAL int32_t close();
QUADSIM_INTERNAL int32_t reset();
QUADSIM_INTERNAL int32_t set_origin(int32_t device);
QUADSIM_INTERNAL int32_t get_position(int32_t device, int channel, int32_t *position);
QUADSIM_INTERNAL int32_t set_position(int32_t device, int channel, int32_t position);
} // namespace qx::sim::quadsim
