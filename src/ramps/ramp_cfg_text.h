// Texts and limits shared by the ramp configuration reader and writer.
#pragma once

#include <array>

#include "qx/ramps.h"

namespace qx::ramps {

inline constexpr int cfg_max_line = 200;
inline constexpr int cfg_max_errors = 20; // the 21st bad line stops the reading
inline constexpr int cfg_min_wavelen = 1;
inline constexpr int cfg_max_wavelen = 4;

inline constexpr int type_swli = RR_RAMP_TYPE_SWLI;
inline constexpr int type_pmi = RR_RAMP_TYPE_PMI;
inline constexpr int type_btw = RR_RAMP_TYPE_BTW;

inline constexpr const char *cfg_title = "# Kaltrane Ramp Configuration File";

// The format description written at the top of every file and shown by the reader
// when a file has no acceptable line.
inline constexpr std::array<const char *, 14> cfg_description = {
    "#",
    "# RT  = RampType: PMI, SWLI, BTW, or BTWX where X is a filter number",
    "# FN  = FileName: name of ramp data file or \"+\" if derived from previous",
    "# SL  = ScanLen: scan length in microns for SWLI or BTW ramps",
    "# CR  = CameraRate: frame rate in Hz",
    "# CI  = CameraInterlace: 1 if interlaced fields, otherwise 0",
    "# GS  = GrabSkip: (GrabSkip+1 specifies camera frame sampling)",
    "# FPF = FringesPerFrame: normal 0.125 or 0.25, subnyquist 0.75 or 1.25",
    "# RS  = RampSlope: nm/frm for SWLI or BTW ramps",
    "# OM  = ObjMag: nominal objective magnification, required for BTW ramps",
    "# SC  = ScanCal: factor near 1.0 to calibrate SWLI or BTW ramps",
    "# H   = Optional hide flag: 0 is normal, 1 to hide ramp from user",
    "#",
    "# RT    FN                     SL    CR   CI GS  FPF    RS       OM   SC      H",
};

inline constexpr const char *cfg_sample =
    " SWLI d10s81c25.b12345      010.20 025.00 00 00 0.250 081.0000 000.00 1.00000 0";

inline bool is_pmi_type(int type)
{
    return type >= 1 && type <= 15;
}
inline bool is_pifoc_type(int type)
{
    return type == type_swli || type == type_btw;
}

} // namespace qx::ramps
