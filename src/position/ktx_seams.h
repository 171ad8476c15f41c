// What the KTXQDI51 kind needs from the motion layer and its motion library: the
// controller family, the library's handle, the home-state update, and the library's
// DMI group.  A group function left null is one the loaded library lacks.  Every
// function answers an error code already mapped from the library's status.  Until
// Unless a test installs its own, they are the motion library's.
#pragma once

#include <cstdint>

#include "qx/calibration.h"

namespace qx::position {

struct KtxDmiSeams {
    int (*controller_family)(sys_info_t *, int *family);
    qx_handle_t (*library_handle)(sys_info_t *);
    int (*update_home_states)(sys_info_t *);
    int (*DmiReset)(qx_handle_t);
    int (*GetDmiStatus)(qx_handle_t, uint32_t *status);
    int (*GetDmiPosition)(qx_handle_t, int channel, int32_t *count);
    int (*SetDmiPreset)(qx_handle_t, int channel, int32_t value);
    int (*GetDmiCaptureBufferSize)(qx_handle_t, uint32_t *n);
    int (*GetDmiCaptureBuffer)(qx_handle_t, int32_t *counts, uint32_t n, uint32_t *delivered);
};
KtxDmiSeams &ktx_dmi_seams();

// Fills in the table's Dmi functions over the loaded motion library (each answering
// ktx_dmi_lacking while the loaded library has no Dmi group) and the motion
// backend's home-state update.
void fill_library_dmi_seams(KtxDmiSeams &s);

// Prints the "later motion DLL required" line; ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION.
int ktx_dmi_lacking();

} // namespace qx::position
