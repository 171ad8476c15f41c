// The kind drivers as the dispatch reaches them: one table of calls, filled with the
// drivers this library holds.  Drivers that live elsewhere (the motion layer's Z axis
// operations, the kinds not yet built in) answer ERR_NOT_IMPLEMENTED until they are
// connected here, and tests put recording fakes in their place.
#pragma once

#include "qx/position.h"

namespace qx::position {

struct Drivers {
    int (*orbex_init)(sys_info_t *, int *status);
    int (*orbex_pos)(sys_info_t *, int *count, int *status);

    int (*qdi_open)(sys_info_t *);
    int (*qdi_init)(sys_info_t *, int *status);
    int (*qdi_pos)(sys_info_t *, int *count, int *status);

    int (*heid_open)(sys_info_t *);
    int (*heid_init)(sys_info_t *, int *status);
    int (*heid_pos)(sys_info_t *, double *mm, int *status);

    int (*lcdmi_open)(sys_info_t *);
    int (*lcdmi_init)(sys_info_t *);
    int (*lcdmi_read_pos)(sys_info_t *, int channel, double airIndex, double *mm);

    int (*usded2_open)(sys_info_t *, int option);
    int (*usded2_pos)(sys_info_t *, double *mm);

    int (*qdi51_open)(sys_info_t *);
    int (*qdi51_init)(sys_info_t *, uint8_t option);
    int (*qdi51_read_pos)(sys_info_t *, double airIndex, double *mm);

    int (*metronics_open)(sys_info_t *);
    int (*metronics_init)(sys_info_t *);
    int (*metronics_pos)(sys_info_t *, double *mm);

    int (*ktx_qdi51_open)(sys_info_t *, int option);
    int (*ktx_qdi51_init)(sys_info_t *, uint8_t option);
    int (*ktx_qdi51_read_pos)(sys_info_t *, double airIndex, double *mm);

    int (*renishaw_stepnet_open)(sys_info_t *);
    int (*renishaw_stepnet_init)(sys_info_t *, uint8_t option);
    int (*renishaw_stepnet_read_pos)(sys_info_t *, double airIndex, double *mm);

    int (*stepnet_open)(sys_info_t *);
    int (*stepnet_init)(sys_info_t *, uint8_t option);
    int (*stepnet_read_pos)(sys_info_t *, double *mm);

    // The Z axis of the record's motion controller (ZEncoder kind).  z_axis gives 0
    // and the axis's home type, ERR_MC_NOT_AVAIL without a controller, or
    // ERR_MC_NO_ACTIVE_ZENCODER without a Z axis.  z_position gives the axis's
    // counts (get_ipos) converted to motion units (inches).
    int (*z_axis)(sys_info_t *, int *homeType);
    int (*z_find_home)(sys_info_t *);
    int (*z_position)(sys_info_t *, double *units);

    // Closes posPort as the driver of kind opened it (posPortKind); the dispatch uses
    // it before another kind opens.
    int (*close_kind)(sys_info_t *, int kind);
};

// The table in force (process-wide, used by one thread at a time like the record).
Drivers &drivers();
// The table as the library ships it.
Drivers default_drivers();

// Count arithmetic of the incremental interferometers, without signed overflow.
// The Orbex counter is 31 bits wide: a step of more than 2^30 either way wrapped.
int64_t orbex_step(int32_t count, int32_t last);
// True when a step from last to count is too large to trust (|2 count - 2 last| > 2^31 - 1).
bool orbex_jump(int32_t count, int32_t last);
// QDI step for status 0 (plain) or 6 (the counter overflowed).
int64_t qdi_step(int32_t count, int32_t last, bool overflowed);

} // namespace qx::position
