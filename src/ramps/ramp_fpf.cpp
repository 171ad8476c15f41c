// Fringes per frame: the values a ramp may carry, and the integer codes that stand
// for them.
#include <cmath>
#include <iterator>

#include "platform/c_entry.h"
#include "qx/ramps.h"
#include "ramps/ramp_cfg_text.h"

namespace {

// An odd multiple of 0.25: 0.25, 0.75, 1.25, ...
bool odd_quarter(float f)
{
    // Zero, negatives, NaN and infinities are refused before the quarter test.
    if (!(f > 0) || !std::isfinite(f))
        return false;
    float q = f * 4.0f;
    // Worked example: 0.75 x 4 = 3, which is whole and odd, so it passes. 0.5 x 4 = 2 is even, so
    // it fails.
    return q == std::floor(q) && std::fmod(q, 2.0f) == 1.0f;
}

// Only an exact slope from the table gives a value; any other slope gives 0, which the caller
// treats as invalid.
float pifoc_fpf_from_slope(float slope)
{
    struct {
        float slope, fpf;
    } const table[] = {{81, 0.25f}, {243, 0.75f}, {405, 1.25f}, {567, 1.75f}};
    for (const auto &row : table)
        if (slope == row.slope)
            return row.fpf;
    return 0;
}

float pzt_fpf_for_buckets(int buckets)
{
    if (buckets == 5 || buckets == 7)
        return 0.25f;
    if (buckets == 11 || buckets == 13)
        return 0.125f;
    return 0;
}

} // namespace

// The rule depends on the ramp kind. For non-pifoc ramps, more than 13 buckets is accepted
// unchanged; otherwise the value must be 0 or the bucket count's expected value. For pifoc ramps,
// a nonzero value must be an odd quarter, and zero is filled in from the slope.
extern "C" QX_API int rr_check_fringes_per_frame(rr_ramp_hdr_t *hdr, const char *name)
try {
    if (hdr == nullptr)
        return ERR_INVALID_PARAM;
    const float f = hdr->fringesPerFrame;
    float valid = 0;
    if (!qx::ramps::is_pifoc_type(hdr->rampType)) {
        if (hdr->nBuckets > 13)
            return 0;
        float expected = pzt_fpf_for_buckets(hdr->nBuckets);
        // A bucket count outside 5, 7, 11 and 13 has expected 0 and is always an error. For
        // example, 7 buckets with f 0 writes back 0.25.
        valid = (f == 0 || f == expected) ? expected : 0;
    } else if (f != 0) {
        valid = odd_quarter(f) ? f : 0;
    } else {
        valid = pifoc_fpf_from_slope(hdr->rampSlope);
    }
    if (valid == 0) {
        u_msg_sink("Error: invalid fringesPerFrame %g in ramp data file \"%s\"\n", f, name ? name : "");
        return ERR_INVALID_PARAM;
    }
    hdr->fringesPerFrame = valid;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

extern "C" QX_API int rr_fpf_quarters(float fpf, int *code)
try {
    if (code == nullptr)
        return ERR_INVALID_PARAM;
    const float values[] = {0.25f, 0.75f, 1.25f, 1.75f, 2.25f, 2.75f, 5.25f};
    const int codes[] = {1, 3, 5, 7, 9, 11, 21};
    for (size_t i = 0; i < std::size(values); ++i) {
        if (std::fabs(fpf - values[i]) <= 0.001f) {
            *code = codes[i];
            return 0;
        }
    }
    u_msg_sink("Invalid fringesPerFrame %g\n", fpf);
    return ERR_INTERNAL_QX;
} catch (...) {
    return qx::c_entry_failed();
}

extern "C" QX_API int rr_scan_type_fpf(int scanType, float *fpf)
try {
    if (fpf == nullptr)
        return ERR_INVALID_PARAM;
    const int types[] = {1, 5, 9, 17, 33, 65};
    const float values[] = {0.25f, 0.75f, 1.25f, 1.75f, 2.25f, 2.75f};
    // Only an exact match of scanType gives a value; anything else is reported and returns
    // ERR_INTERNAL_QX.
    for (size_t i = 0; i < std::size(types); ++i) {
        if (scanType == types[i]) {
            *fpf = values[i];
            return 0;
        }
    }
    u_msg_sink("Internal error: invalid scanType %d\n", scanType);
    return ERR_INTERNAL_QX;
} catch (...) {
    return qx::c_entry_failed();
}
