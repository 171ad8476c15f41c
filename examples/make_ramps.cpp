// Writes the sample ramp library shipped in examples/ramps/ into the folder named on
// the command line: SWLI, BTW and PMI ramp data files and the ramp configuration file
// that offers them, with derived ramps, on the sample XRTV instrument of
// examples/cal/xrtv_pifoc.cal (PIFOC 4242, system serial 4711).
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "qx/ramps.h"

namespace {

constexpr double pi = 3.14159265358979323846;

rr_ramp_hdr_t base_header()
{
    rr_ramp_hdr_t h{};
    h.magicNumber = RR_RAMP_MAGIC;
    h.rampGainDflt = 2048;
    h.rampTriple[0] = h.rampTriple[1] = h.rampTriple[2] = 1.0f;
    h.scanCal = 1.0f;
    h.cameraRate = 25.0f;
    h.cameraHPeriod = 800;
    h.cameraVPeriod = 525;
    h.cameraPClock = 12.2727f;
    h.rampLin = 1.0f;
    h.offset = 32768;
    h.rampRising = 1;
    return h;
}

// SWLI: 10 um at 81 nm per frame, 25 Hz, through the offset at mid-scan.  The
// scanner rests, accelerates along a half cosine, runs linearly through the trigger
// window and decelerates back to rest.  At 2 points per ms (update rate 63536 gives
// 4000 / (65536 - 63536) kHz) one count is 1.5 nm of PIFOC travel.
std::vector<uint16_t> swli_ramp(rr_ramp_hdr_t &h, int pifoc = 12345, float scanLen = 10.0f)
{
    h.rampType = 0;
    h.pztID = pifoc;
    h.rampID = 1;
    h.polar = 'b';
    h.scanLen = scanLen;
    h.rampSlope = 81.0f;
    h.sampleClkFreq = 2.0f;
    h.updateRate = 63536;
    h.grabSkip = 0;
    h.fringesPerFrame = 0.25f;
    h.objMag = 10.0f;
    h.compFilter = 0;

    const double nm_per_count = 1.5;
    const double frames = std::ceil(h.scanLen * 1000.0 / h.rampSlope); // 124
    const int linear = static_cast<int>(frames / h.cameraRate * 1000.0 * h.sampleClkFreq);
    const int lead = 800; // 0.4 s to reach scan speed, and as long to stop
    const double counts_per_point = h.rampSlope / nm_per_count * h.cameraRate / 1000.0 / h.sampleClkFreq;
    const double half_scan = linear * counts_per_point / 2.0;

    std::vector<uint16_t> p;
    double start = h.offset - half_scan;
    // Lead-in: velocity rises as (1 - cos) over `lead` points, so position is its integral.
    double lead_dist = counts_per_point * lead / 2.0;
    double rest = start - lead_dist;
    for (int i = 0; i < lead; ++i) {
        double t = static_cast<double>(i) / lead;
        double pos = rest + counts_per_point * lead * (t - std::sin(pi * t) / pi) / 2.0;
        p.push_back(static_cast<uint16_t>(std::lround(pos)));
    }
    h.trigStartAddr = static_cast<int32_t>(p.size());
    for (int i = 0; i < linear; ++i)
        p.push_back(static_cast<uint16_t>(std::lround(start + counts_per_point * i)));
    h.trigEndAddr = static_cast<int32_t>(p.size());
    double end = start + counts_per_point * linear;
    for (int i = 0; i < lead; ++i) {
        double t = static_cast<double>(i) / lead;
        double pos = end + counts_per_point * lead * (t + std::sin(pi * t) / pi) / 2.0;
        p.push_back(static_cast<uint16_t>(std::lround(pos)));
    }
    h.nBuckets = static_cast<int32_t>(frames);
    h.nPoints = static_cast<int32_t>(p.size());
    h.rampUp = 0;
    h.rampStart = h.trigStartAddr;
    h.rampLinear = h.trigEndAddr - h.trigStartAddr;
    h.rampEnd = h.nPoints - 1;
    h.adcMin = p.front();
    h.adcMax = p.back();
    h.adcFirst = p[static_cast<size_t>(h.trigStartAddr)];
    h.adcMid = h.offset;
    h.adcLast = p[static_cast<size_t>(h.trigEndAddr - 1)];
    return p;
}

// PMI: five phase steps of 90 degrees, one per frame at 25 Hz, on PZT 4711.  Each
// step settles within the frame's first quarter; then the scanner returns to zero.
std::vector<uint16_t> pmi_ramp(rr_ramp_hdr_t &h, int buckets = 5)
{
    h.rampType = buckets == 5 ? 5 : 11;
    h.pztID = 4711;
    h.rampID = 2;
    h.polar = 'p';
    h.rampMux = 0;
    h.nBuckets = buckets;
    h.sampleClkFreq = 1.0f;
    h.updateRate = 61536;
    h.scanLen = 0.6328f * static_cast<float>(buckets) / 4;
    h.rampSlope = 158.2f;
    h.offset = 20000;

    const int per_frame = static_cast<int>(1000.0 * h.sampleClkFreq / h.cameraRate); // 40
    // Quarter-wave steps of 8000 counts for five buckets; eighth-wave steps otherwise.
    const int step_counts = buckets == 5 ? 8000 : 4000;
    std::vector<uint16_t> p;
    h.trigStartAddr = 0;
    for (int f = 0; f < h.nBuckets; ++f) {
        int from = f == 0 ? 0 : (f - 1) * step_counts;
        int to = f * step_counts;
        for (int i = 0; i < per_frame; ++i) {
            double t = std::min(1.0, i / (per_frame / 4.0));
            p.push_back(static_cast<uint16_t>(std::lround(from + (to - from) * t)));
        }
    }
    h.trigEndAddr = static_cast<int32_t>(p.size());
    int top = (h.nBuckets - 1) * step_counts;
    for (int i = 1; i <= per_frame; ++i)
        p.push_back(static_cast<uint16_t>(std::lround(top * (1.0 - static_cast<double>(i) / per_frame))));
    h.nPoints = static_cast<int32_t>(p.size());
    h.rampEnd = h.nPoints - 1;
    return p;
}

int write(const std::string &dir, const char *name, rr_ramp_hdr_t &h, const std::vector<uint16_t> &p)
{
    std::string path = dir + "/" + name;
    int rc = rr_write_ramp_file(path.c_str(), &h, p.data());
    if (rc != 0)
        std::fprintf(stderr, "make_ramps: %s: %s\n", path.c_str(), u_error_name(rc));
    return rc;
}

// One line of the sample ramp configuration.
rr_ramp_cfg_t cfg_line(int type, int wavelen, const char *file, float scan, float fpf, float slope, float obj,
                       int hide = 0)
{
    rr_ramp_cfg_t e{};
    e.RampType = type;
    e.WavelenIndex = wavelen;
    std::snprintf(e.FileName, sizeof e.FileName, "%s", file);
    e.ScanLen = scan;
    e.CameraRate = 25.0f;
    e.FringesPerFrame = fpf;
    e.RampSlope = slope;
    e.ObjMag = obj;
    e.ScanCal = type == 1 ? 0.0f : 1.0f;
    e.Hide = hide;
    return e;
}

int write_cfg(const std::string &dir)
{
    // "*" stands for the instrument's scanner serial number; "+" lines derive from
    // the SWLI ramp above them.
    const rr_ramp_cfg_t lines[] = {
        cfg_line(0, 0, "d10s81c25.b*", 10.0f, 0.25f, 81.0f, 0.0f),
        cfg_line(0, 0, "+", 5.0f, 0.25f, 81.0f, 0.0f),
        cfg_line(0, 0, "+", 10.0f, 0.75f, 243.0f, 0.0f),
        cfg_line(17, 3, "+", 5.0f, 0.25f, 81.0f, 20.0f),
        cfg_line(17, 2, "d20s81c25m10.b*", 20.0f, 0.25f, 81.0f, 10.0f),
        cfg_line(1, 0, "p5c25.p*", 0.0f, 0.25f, 0.0f, 0.0f),
        cfg_line(1, 0, "p11c25.p*", 0.0f, 0.125f, 0.0f, 0.0f, 1),
    };
    std::string path = dir + "/rampcfg.txt";
    int rc = rr_write_ramp_cfg(path.c_str(), lines, static_cast<int>(std::size(lines)));
    if (rc != 0)
        std::fprintf(stderr, "make_ramps: %s: %s\n", path.c_str(), u_error_name(rc));
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_ramps DIRECTORY\n");
        return 2;
    }
    rr_ramp_hdr_t swli = base_header();
    auto swli_points = swli_ramp(swli);
    rr_ramp_hdr_t pmi = base_header();
    auto pmi_points = pmi_ramp(pmi);
    int rc = write(argv[1], "d10s81c25.b12345", swli, swli_points);
    rc |= write(argv[1], "p5c25.p4711", pmi, pmi_points);

    // The sample instrument's own PIFOC ramps.
    rr_ramp_hdr_t swli2 = base_header();
    auto swli2_points = swli_ramp(swli2, 4242);
    rc |= write(argv[1], "d10s81c25.b4242", swli2, swli2_points);
    rr_ramp_hdr_t btw = base_header();
    auto btw_points = swli_ramp(btw, 4242, 20.0f);
    btw.rampType = 17;
    btw.objMag = 10.0f;
    btw.wavelenSelect = 2;
    rc |= write(argv[1], "d20s81c25m10.b4242", btw, btw_points);
    rr_ramp_hdr_t pmi11 = base_header();
    auto pmi11_points = pmi_ramp(pmi11, 11);
    pmi11.fringesPerFrame = 0.125f;
    rc |= write(argv[1], "p11c25.p4711", pmi11, pmi11_points);
    rc |= write_cfg(argv[1]);
    return rc == 0 ? 0 : 1;
}
