// Derivation of a ramp from a loaded SWLI ramp for a "+" configuration line: the
// same scanner motion at another speed, and for a shorter scan the middle part of
// the trigger window stretched over the points after the trigger start.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/numeric.h"
#include "platform/c_entry.h"
#include "qx/ramps.h"
#include "ramps/ramp_cfg_text.h"

namespace qx::ramps {
namespace {

uint16_t clamp_point(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 65535)
        return 65535;
    return static_cast<uint16_t>(v); // truncation
}

// True when fpf is a whole multiple of 0.25 or divides 0.25 without remainder.
bool fpf_fits_quarter(float fpf)
{
    if (!(fpf > 0) || !std::isfinite(fpf))
        return false;
    return std::fmod(fpf, 0.25f) == 0.0f || std::fmod(0.25f, fpf) == 0.0f;
}

float grab_rate(const rr_ramp_hdr_t &h)
{
    return h.cameraRate / static_cast<float>(h.grabSkip + 1);
}

// Values of the base that the derivation divides by or uses as point indices; a
// ramp that fails here would be read outside its points or divide by zero.
bool base_is_sound(const rr_ramp_hdr_t &b)
{
    return b.nPoints > 0 && b.trigStartAddr >= 0 && b.trigStartAddr < b.trigEndAddr &&
           b.trigEndAddr <= b.nPoints && b.sampleClkFreq > 0 && std::isfinite(b.sampleClkFreq) &&
           b.rampSlope > 0 && b.cameraRate > 0 && b.grabSkip >= 0 && b.scanLen > 0 &&
           std::isfinite(b.scanLen);
}

// Resamples the base points P into Q for the scan length L (shorter than the
// base's); updates the derived header's clock, update rate, scan length and bucket
// count.  Every index is checked against nPoints before it is used.
int resample(const rr_ramp_hdr_t &B, std::span<const uint16_t> P, rr_ramp_hdr_t &D, std::span<uint16_t> Q,
             float L)
{
    const int N = B.nPoints;
    const double c = static_cast<double>(L) / B.scanLen;
    const int s0 = B.trigStartAddr;
    const int w = B.trigEndAddr - s0;
    const int i0 = s0 + static_cast<int>((1 - c) * w / 2);
    const int e0 = s0 + static_cast<int>((1 + c) * w / 2);
    const int e = e0 + (N - B.trigEndAddr);
    // the last segment reads P[e]
    if (!(c > 0 && c <= 1) || i0 < s0 || e0 > B.trigEndAddr || e >= N || e - i0 < 2)
        return ERR_INVALID_PARAM;

    // Lead-in, scaled about the offset so that it ends where the new window begins.
    const double o = B.offset;
    const double a = P[static_cast<size_t>(s0)];
    const double b = P[static_cast<size_t>(i0)];
    const int dstart = D.trigStartAddr; // the base's: the header is a copy so far
    if (dstart > 0 && (a == o || b == o))
        return ERR_CORRUPT_RAMP_FILE;
    for (int j = 0; j < dstart; ++j) {
        double scale = (a - o) / (b - o);
        Q[static_cast<size_t>(j)] = clamp_point((P[static_cast<size_t>(j)] - o) / scale + o);
    }

    // The new window and the unchanged lead-out, stretched by k.
    const double k = static_cast<double>(N - s0) / (e - i0);
    const int n = static_cast<int>(k);
    const double r = k - n;
    size_t out = static_cast<size_t>(dstart);
    const size_t limit = static_cast<size_t>(N);
    double f = P[static_cast<size_t>(i0)];
    double sum = 0;
    auto emit = [&](uint16_t v) {
        if (out < limit)
            Q[out++] = v;
    };
    for (int i = i0; i <= e - 1; ++i) {
        const double g = (static_cast<double>(P[static_cast<size_t>(i) + 1]) - P[static_cast<size_t>(i)]) / k;
        for (int m = 0; m < n; ++m) {
            emit(clamp_point(f));
            f += g;
        }
        sum += r;
        if (sum > 1) {
            int prev = out > 0 ? Q[out - 1] : clamp_point(f);
            emit(static_cast<uint16_t>((prev + clamp_point(f)) / 2));
            f += g;
            sum -= 1;
        }
    }
    if (sum > 0.5)
        emit(clamp_point(f));
    // A stretch that comes out short must not leave points unset: hold the last.
    const uint16_t last = out > 0 ? Q[out - 1] : P[static_cast<size_t>(N - 1)];
    for (; out < limit; ++out)
        Q[out] = last;

    D.sampleClkFreq = static_cast<float>(D.sampleClkFreq * k);
    D.updateRate = to_i32(65536 - 4000 / D.sampleClkFreq);
    D.scanLen = L;
    D.nBuckets = to_i32(static_cast<float>(D.trigEndAddr - D.trigStartAddr) *
                        (D.cameraRate / static_cast<float>(D.grabSkip + 1)) / (D.sampleClkFreq * 1000));
    return 0;
}

} // namespace
} // namespace qx::ramps

using qx::to_i32;

extern "C" QX_API int rr_derive_ramp(const rr_ramp_info_t *base, rr_ramp_info_t *derived,
                                     const rr_ramp_cfg_t *entry)
try {
    using namespace qx::ramps;
    if (base == nullptr || derived == nullptr || entry == nullptr || base->data == nullptr ||
        derived->data != nullptr || base->hdr.rampType != type_swli)
        return ERR_INVALID_PARAM;
    const rr_ramp_hdr_t &B = base->hdr;

    if (entry->RampType != type_swli && entry->RampType != type_btw) {
        u_msg_sink("Error: derived ramp must be type SWLI or BTW\n");
        return ERR_INVALID_PARAM;
    }
    if (entry->ScanLen > B.scanLen) {
        u_msg_sink("Error: derived ramp must have smaller scan length\n");
        return ERR_PARAM_OUT_OF_RANGE;
    }
    if (!fpf_fits_quarter(entry->FringesPerFrame)) {
        u_msg_sink("Error: fringesPerFrame = %g is invalid for derived ramp\n", entry->FringesPerFrame);
        return ERR_INVALID_PARAM;
    }
    if (entry->RampType == type_btw && !(entry->ObjMag > 0)) {
        u_msg_sink("Error: BTW ramp must specify an objective mag\n");
        return ERR_INVALID_PARAM;
    }
    // The line's values divide the base's below; a line that did not come through
    // the reader may hold anything.
    if (!(entry->ScanLen > 0) || !(entry->CameraRate > 0) || !(entry->RampSlope > 0) || entry->GrabSkip < 0)
        return ERR_INVALID_PARAM;
    if (!base_is_sound(B))
        return ERR_CORRUPT_RAMP_FILE;

    *derived = *base;
    derived->data = nullptr;
    const size_t count = static_cast<size_t>(B.nPoints);
    derived->data = static_cast<uint16_t *>(u_malloc_hook(count * sizeof(uint16_t)));
    if (derived->data == nullptr)
        return ERR_NO_MEM;

    rr_ramp_hdr_t &D = derived->hdr;
    D.rampType = entry->RampType;
    D.cameraRate = entry->CameraRate;
    D.scanLen = entry->ScanLen;
    D.cameraInterlace = entry->CameraInterlace;
    D.grabSkip = entry->GrabSkip;
    D.fringesPerFrame = entry->FringesPerFrame;
    D.rampSlope = entry->RampSlope;
    D.objMag = entry->ObjMag;
    D.scanCal = entry->ScanCal;
    D.wavelenSelect = entry->WavelenIndex;

    const float h = (D.rampSlope * grab_rate(D)) / (B.rampSlope * grab_rate(B));
    std::span<const uint16_t> P(base->data, count);
    std::span<uint16_t> Q(derived->data, count);
    if (entry->ScanLen == B.scanLen) {
        std::memcpy(Q.data(), P.data(), count * sizeof(uint16_t));
    } else if (int rc = resample(B, P, D, Q, entry->ScanLen)) {
        return rc;
    }

    D.sampleClkFreq *= h;
    const double v = 65536.0 - 4000.0 / D.sampleClkFreq;
    if (v < 0) {
        u_msg_sink("Error: sampleClkFreq = %g KHz is too low\n", D.sampleClkFreq);
        return ERR_INVALID_PARAM;
    }
    // 65536 itself would leave the board no point rate (4000 / (65536 - updateRate)).
    if (v + 0.5 >= 65536.0) {
        u_msg_sink("Error: sampleClkFreq = %g KHz is too high\n", D.sampleClkFreq);
        return ERR_INVALID_PARAM;
    }
    D.updateRate = to_i32(v + 0.5);
    D.nBuckets = to_i32(grab_rate(D) *
                        (static_cast<float>(D.trigEndAddr - D.trigStartAddr) / (D.sampleClkFreq * 1000.0f)));
    if (D.compFilter > 0) {
        if (h < 0.5f && D.compGain < 2)
            D.compGain += 1;
        else if (h > 2.0f && D.compGain > 0)
            D.compGain -= 1;
        for (int32_t *adc : {&D.adcMin, &D.adcMax, &D.adcFirst, &D.adcMid, &D.adcLast})
            *adc = to_i32(static_cast<double>(*adc) * h);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
