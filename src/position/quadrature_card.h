// The quadrature readout card's library as qx calls it: nine functions looked up by
// name at run time.  Every call answers 0 on success; IsInitialized answers non-zero
// when a card has been initialised.
#pragma once

#include <stdint.h>

extern "C" {
typedef int32_t (*sei_initialize_fn)(int32_t device, int32_t mode);
typedef int32_t (*sei_is_initialized_fn)(void);
typedef int32_t (*sei_close_fn)(void);
typedef int32_t (*sei_reset_fn)(void);
typedef int32_t (*ed2_set_origin_fn)(int32_t device);
typedef int32_t (*ed2_get_position_fn)(int32_t device, int32_t *position);
typedef int32_t (*ed2_set_position_fn)(int32_t device, int32_t position);
}

namespace qx::position {

// The library's base name (the platform gives it its file name) and the variable that
// may name another file in its place.
inline constexpr const char *quadrature_library = "SEIDrv32";
inline constexpr const char *quadrature_library_variable = "QX_USDED2_LIBRARY";

} // namespace qx::position
