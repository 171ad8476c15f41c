// Helpers shared by the view, rate and frame operations.
#pragma once

#include "acquisition/acq_internal.h"

namespace qx::acquisition {

// The loaded library, or null after "<op>: DLL handle invalid".  Call with the
// library lock held.
Library *loaded_library(const char *op);

// Pauses the automatic gain control of a CAN system for its lifetime.  Make it
// before taking the library lock (see Hooks::agc_hold).
class AgcHold {
  public:
    explicit AgcHold(sys_info_t *record);
    ~AgcHold();
    AgcHold(const AgcHold &) = delete;
    AgcHold &operator=(const AgcHold &) = delete;

  private:
    sys_info_t *r_;
};

// A set that takes the address of a double.
bool set_value(zd_set_fn set, const char *name, double value);
// A data scale of the current mode; 1 when unknown, 0 or less.
double mode_scale(Library &lib, const char *name);

// The JIF camera's integration code for an integration time of t seconds;
// ERR_ACQ_INVALID_MODE for a time of 0 or less or not finite.
int jif_integration_code(double t, int *code);
// Sends the integration code for t and enables the camera.
int program_jif_integration(sys_info_t *record, double t);

} // namespace qx::acquisition
