// Ownership helpers for the system information record: its texts and sub-records
// come from the memory hooks, so a C host can release or replace them alike.
#pragma once

#include <string_view>

#include "qx/calibration.h"

namespace qx::cal {

// Replaces *field with a copy of text; false (field unchanged) when out of memory.
bool set_text(char **field, std::string_view text);
void free_text(char **field);

// A zero-filled block of one T from the memory hooks, or null.
template <typename T> T *new_zeroed()
{
    return static_cast<T *>(u_calloc_hook(1, sizeof(T)));
}

void free_can_info(sb_can_info_t **info);
void free_ftp_info(sb_ftp_info_t **info);
void free_enc_zoom(sb_enc_zoom_config_t **config);
void free_dyn_wave_gen(sb_dyn_wave_gen_t **gen);

// Sub-records created on first use, with their start values; null when out of
// memory.
sb_ftp_info_t *make_ftp_info();
sb_dyn_wave_gen_t *make_dyn_wave_gen();
sb_can_info_t *make_can_info();

// Resets the record and also releases and clears what a reset keeps (calFileName,
// the PIFOC and wave-generator records, wmComm and the other kept values), leaving
// the run-time members alone: a record as a fresh process holds it.
void clear_record(sys_info_t &r);

// Releases everything of the record's that the calibration layer knows (clear_record
// and the position driver's block) and gives it the values it holds as the process
// starts (closed links, empty slots).  The layers above release theirs first.
void restart_record(sys_info_t &r);

// The built-in ramp configuration name that rampCfgFile points at after a reset.
char *default_ramp_cfg_file();

} // namespace qx::cal
