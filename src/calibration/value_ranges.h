// The values the reader takes for the statements whose values the record holds in
// another form than the file's text (as floats, or scaled to metres or hertz).  The
// reader checks the text's own value; the writer must write a text that passes that
// check and still converts to the value held.
#pragma once

namespace qx::cal {

struct ValueRange {
    double lo;
    double hi;
    bool open_lo = false; // lo itself is refused
    constexpr bool holds(double v) const { return (open_lo ? v > lo : v >= lo) && v <= hi; }
};

namespace range {
inline constexpr double flt_max = 3.4028234663852886e38; // largest finite float
inline constexpr ValueRange wavelength{0.1, 15.0};       // micrometres
inline constexpr ValueRange bandwidth{0.0, 1.0};         // micrometres
inline constexpr ValueRange align_mode_pct{0.0, 100.0};
inline constexpr ValueRange ftp_center{-100.0, 100.0};
inline constexpr ValueRange diff_disk_rate{10.0, 80.0};
inline constexpr ValueRange diff_disk_fraction{0.0, 2.0, true};
inline constexpr ValueRange xy_backlash{0.0, 1000.0};
inline constexpr ValueRange z_backlash{0.0, 100.0};
inline constexpr ValueRange z_cal{0.85, 1.15};
inline constexpr ValueRange sdc_float{-flt_max, flt_max};
inline constexpr ValueRange rad_crv{-100.0, 100.0};
inline constexpr ValueRange pid_filter{-2.0, 2.0};
inline constexpr ValueRange wave_monitor{0.0, 2147483647.0}; // wmSysGain, wmMonOPD, wmTuneRange, wmTuneRate
} // namespace range

} // namespace qx::cal
