/*
 * Builds the simulated instrument's PMI ramps and the configuration that offers them.
 * write_ramp_library makes two ramps, five buckets stepping quarterFringe counts and eleven
 * stepping half of it. pmi_ramp fills each ramp's header and points. The header's trigger
 * addresses, point count and ADC range are derived from the points it builds. Each ramp is written
 * to a file named stem, polarity and scanner number. rampcfg.txt then lists both by a wildcard
 * name. A failed write throws std::runtime_error with the library's error name.
 */
#include "ramp_library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "qx/common.h"
#include "qx/ramps.h"

namespace qx::sim {
namespace {

// PMI: one phase step a frame, at khz points a millisecond (the update rate u gives
// 4000 / (65536 - u) kHz: 61536 for 1 kHz), 40 points a frame at 25 Hz and 1 kHz.  Each step settles within
// the frame's first quarter, so a frame exposed at its middle sees a still scanner;
// after the last frame the scanner returns to its rest.
std::vector<uint16_t> pmi_ramp(rr_ramp_hdr_t &h, int pzt, char polar, int khz, int buckets, int step_counts,
                               int gain)
{
    h = rr_ramp_hdr_t{};
    h.magicNumber = RR_RAMP_MAGIC;
    h.rampType = buckets == 5 ? 5 : 11;
    h.pztID = pzt;
    h.rampID = buckets;
    h.polar = static_cast<unsigned char>(polar);
    h.nBuckets = buckets;
    h.sampleClkFreq = static_cast<float>(khz);
    h.cameraRate = 25.0f;
    // 4000 / khz is integer division: khz 1 gives 65536 - 4000 = 61536, khz 40 gives 65536 - 100 =
    // 65436.
    h.updateRate = 65536 - 4000 / khz;
    h.rampGainDflt = gain;
    h.rampTriple[0] = h.rampTriple[1] = h.rampTriple[2] = 1.0f;
    h.scanCal = 1.0f;
    h.cameraHPeriod = 800;
    h.cameraVPeriod = 525;
    h.cameraPClock = 12.2727f;
    h.rampLin = 1.0f;
    h.rampRising = 1;
    h.offset = 16000;
    h.scanLen = 0.6328f * static_cast<float>(buckets) / 4;
    h.rampSlope = 158.2f;
    h.fringesPerFrame = buckets == 5 ? 0.25f : 0.125f;

    // Points in one camera frame: 1000 * 1 / 25 = 40 at 1 kHz, 1000 * 40 / 25 = 1600 at 40 kHz.
    const int per_frame = static_cast<int>(1000.0 * h.sampleClkFreq / h.cameraRate);
    std::vector<uint16_t> p;
    h.trigStartAddr = 0;
    for (int f = 0; f < buckets; ++f) {
        // Frame f climbs from the previous frame's level to f steps; frame 0 stays at 0. With 40
        // points and step 8000, frame 1 rises 0 to 8000 over points 0..10, then holds.
        const int from = f == 0 ? 0 : (f - 1) * step_counts;
        const int to = f * step_counts;
        for (int i = 0; i < per_frame; ++i) {
            const double t = std::min(1.0, i / (per_frame / 4.0));
            p.push_back(static_cast<uint16_t>(std::lround(from + (to - from) * t)));
        }
    }
    // The trigger range covers only the bucket frames, not the return that follows.
    h.trigEndAddr = static_cast<int32_t>(p.size());
    const int top = (buckets - 1) * step_counts;
    // One more frame of points falls linearly from top and reaches exactly 0 at i = per_frame.
    for (int i = 1; i <= per_frame; ++i)
        p.push_back(static_cast<uint16_t>(std::lround(top * (1.0 - static_cast<double>(i) / per_frame))));
    h.nPoints = static_cast<int32_t>(p.size());
    h.rampEnd = h.nPoints - 1;
    h.adcMin = 0;
    // The span of the bucket frames: 4 * 8000 = 32000 for five buckets, 10 * 4000 = 40000 for
    // eleven at the default step.
    h.adcMax = top;
    return p;
}

rr_ramp_cfg_t cfg_line(const char *file, float fpf, int hide)
{
    rr_ramp_cfg_t e{};
    e.RampType = 1;                                                 // PMI
    (void)std::snprintf(e.FileName, sizeof e.FileName, "%s", file); // cut to the record's name field
    e.CameraRate = 25.0f;
    e.FringesPerFrame = fpf;
    e.Hide = hide;
    return e;
}

} // namespace

void write_ramp_library(const std::string &dir, int pzt, char polar, int khz, int quarterFringe, int gain)
{
    struct Ramp {
        int buckets, step;
        const char *stem;
    };
    const Ramp ramps[] = {{5, quarterFringe, "p5c25."}, {11, quarterFringe / 2, "p11c25."}};
    for (const auto &r : ramps) {
        rr_ramp_hdr_t h;
        const auto points = pmi_ramp(h, pzt, polar, khz, r.buckets, r.step, gain);
        const std::string path = dir + "/" + r.stem + polar + std::to_string(pzt);
        if (int rc = rr_write_ramp_file(path.c_str(), &h, points.data()); rc != 0)
            throw std::runtime_error(path + ": " + u_error_name(rc));
    }
    const std::string five = std::string("p5c25.") + polar + "*",
                      eleven = std::string("p11c25.") + polar + "*";
    // The five-bucket entry is shown and the eleven-bucket one hidden.
    const rr_ramp_cfg_t lines[] = {cfg_line(five.c_str(), 0.25f, 0), cfg_line(eleven.c_str(), 0.125f, 1)};
    const std::string path = dir + "/rampcfg.txt";
    if (int rc = rr_write_ramp_cfg(path.c_str(), lines, static_cast<int>(std::size(lines))); rc != 0)
        throw std::runtime_error(path + ": " + u_error_name(rc));
}

} // namespace qx::sim
