/*
 * Tests the text written by rr_print_ramp_hdr: a byte-exact listing of the header fields, followed
 * by an optional dump of the points. listing() captures what the call writes to its FILE as a
 * string. data_part() splits that text after the closing sizeof line, so the data tests compare
 * only the dump. The header test checks each field's byte range, name and value form against a
 * fixed text. The data tests cover the one-per-line and packed forms, empty and negative counts,
 * and a long dump checked against std::to_string.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qx/ramps.h"
#include "test_support.h"

namespace {

std::string listing(const rr_ramp_hdr_t &h, const uint16_t *points, int onePerLine)
{
    return qx::test::printed([&](FILE *f) { rr_print_ramp_hdr(f, &h, points, onePerLine); });
}

// What follows the header lines.
std::string data_part(const std::string &text)
{
    // This line closes the header listing. When it is missing, a marker string is returned so the
    // comparison fails visibly instead of matching an empty dump.
    const std::string end = "# sizeof rr_ramp_hdr_t = 328\n";
    auto at = text.find(end);
    return at == std::string::npos ? "<no header>" : text.substr(at + end.size());
}

// Every listed field gets a distinct value, so a field printed from the wrong
// offset or in the wrong form shows.
rr_ramp_hdr_t fixture()
{
    rr_ramp_hdr_t h{};
    h.magicNumber = RR_RAMP_MAGIC;
    h.rampType = 17;
    h.pztID = 12345;
    h.rampID = 3;
    h.nPoints = 0;
    h.rampUp = 5;
    h.rampStart = 6;
    h.rampLinear = 7;
    h.rampEnd = -8;
    h.sampleClkFreq = 12.5f;
    h.cameraRate = 25.0f;
    h.updateRate = 63536;
    h.grabSkip = 1;
    h.rampSlope = 81.0f;
    h.trigStartAddr = 800;
    h.trigEndAddr = 10676;
    h.rampGainDflt = 2048;
    h.rampTriple[0] = 1.0f;
    h.rampTriple[1] = 0.5f;
    h.rampTriple[2] = 0.25f;
    h.scanLen = 10.0f;
    // The low byte is 43, and the listing shows it as the character '+'.
    h.polar = 0x100 + 43; // only the low byte is shown
    h.offset = 32768;
    h.nBuckets = 124;
    h.rampLin = 1.5f;
    h.rampTrim = -2.0f;
    h.cameraPClock = 12.2727f;
    h.cameraHPeriod = 800;
    h.cameraVPeriod = 525;
    h.cameraInterlace = 1;
    h.rampMux = 0;
    h.instrBdType = 4;
    h.compGain = 9;
    h.compFilter = 10;
    h.leakage = 11;
    h.adcMin = 12;
    h.adcMax = 13;
    h.adcFirst = 14;
    h.adcMid = 15;
    h.adcLast = 16;
    h.scanCal = 1.0f;
    h.reserved164 = 99; // not listed
    h.fringesPerFrame = 0.25f;
    h.objMag = 50.0f;
    h.wavelenSelect = 2;
    h.rampRising = 77; // not listed
    return h;
}

// Each line gives the field's 1-based byte range, its padded name and its value. Floats print
// without trailing zeros, so 25.0f shows as 25. Bytes 165-168 and 181-196 are not listed. spare is
// shown only as its range, with no value. The sizeof line always ends the header part.
const char *const fixture_listing = "#   1-  4  magicNumber        = 1380011345\n"
                                    "#   5-  8  rampType           = 17\n"
                                    "#   9- 12  pztID              = 12345\n"
                                    "#  13- 16  rampID             = 3\n"
                                    "#  17- 20  nPoints            = 0\n"
                                    "#  21- 24  rampUp             = 5\n"
                                    "#  25- 28  rampStart          = 6\n"
                                    "#  29- 32  rampLinear         = 7\n"
                                    "#  33- 36  rampEnd            = -8\n"
                                    "#  37- 40  sampleClkFreq      = 12.5\n"
                                    "#  41- 44  cameraRate         = 25\n"
                                    "#  45- 48  updateRate         = 63536\n"
                                    "#  49- 52  grabSkip           = 1\n"
                                    "#  53- 56  rampSlope          = 81\n"
                                    "#  57- 60  trigStartAddr      = 800\n"
                                    "#  61- 64  trigEndAddr        = 10676\n"
                                    "#  65- 68  rampGainDflt       = 2048\n"
                                    "#  69- 72  rampTriple[0]      = 1\n"
                                    "#  73- 76  rampTriple[1]      = 0.5\n"
                                    "#  77- 80  rampTriple[2]      = 0.25\n"
                                    "#  81- 84  scanLen            = 10\n"
                                    "#  85- 88  polar              = +\n"
                                    "#  89- 92  offset             = 32768\n"
                                    "#  93- 96  nBuckets           = 124\n"
                                    "#  97-100  rampLin            = 1.5\n"
                                    "# 101-104  rampTrim           = -2\n"
                                    "# 105-108  cameraPClock       = 12.2727\n"
                                    "# 109-112  cameraHPeriod      = 800\n"
                                    "# 113-116  cameraVPeriod      = 525\n"
                                    "# 117-120  cameraInterlace    = 1\n"
                                    "# 121-124  rampMux            = 0\n"
                                    "# 125-128  instrBdType        = 4\n"
                                    "# 129-132  compGain           = 9\n"
                                    "# 133-136  compFilter         = 10\n"
                                    "# 137-140  leakage            = 11\n"
                                    "# 141-144  adcMin             = 12\n"
                                    "# 145-148  adcMax             = 13\n"
                                    "# 149-152  adcFirst           = 14\n"
                                    "# 153-156  adcMid             = 15\n"
                                    "# 157-160  adcLast            = 16\n"
                                    "# 161-164  scanCal            = 1\n"
                                    "# 169-172  fringesPerFrame    = 0.25\n"
                                    "# 173-176  objMag             = 50\n"
                                    "# 177-180  wavelenSelect      = 2\n"
                                    "# 197-328  spare             \n"
                                    "# sizeof rr_ramp_hdr_t = 328\n";

TEST(RampListing, HeaderIsByteExact)
{
    rr_ramp_hdr_t h = fixture();
    // With nPoints 0 and no points, only the header lines are printed.
    EXPECT_EQ(listing(h, nullptr, 1), fixture_listing);
}

// The point array always holds 12 values, and each case only sets nPoints, which never exceeds 12.
TEST(RampListing, DataDumpForms)
{
    rr_ramp_hdr_t h = fixture();
    uint16_t pts[12];
    for (int i = 0; i < 12; ++i)
        pts[i] = static_cast<uint16_t>(i == 11 ? 65535 : i * 1000);

    struct Case {
        int32_t n;
        int onePerLine;
        const char *data;
    } cases[] = {
        {3, 1, "0\n1000\n2000\n"},
        {0, 1, ""},
        {-4, 1, ""},
        {0, 0, "\n"}, // packed form with no values: one empty line
        {-4, 0, "\n"},
        // Packed: the first line holds one value, the following lines ten each.
        {12, 0,
         "0  \n1000  2000  3000  4000  5000  6000  7000  8000  9000  10000  \n"
         "65535  \n"},
        {11, 0, "0  \n1000  2000  3000  4000  5000  6000  7000  8000  9000  10000  \n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " onePerLine=" << c.onePerLine);
        h.nPoints = c.n;
        EXPECT_EQ(data_part(listing(h, pts, c.onePerLine)), c.data);
    }
}

TEST(RampListing, LargeDumpMatchesPrintf)
{
    // The dump is produced in blocks; check block boundaries against printf output.
    std::vector<uint16_t> pts(70000);
    std::string want;
    for (size_t i = 0; i < pts.size(); ++i) {
        // Multiplying by 7919 wraps modulo 65536, so the values vary in width from 1 to 5 digits
        // across the whole dump.
        pts[i] = static_cast<uint16_t>(i * 7919u);
        want += std::to_string(pts[i]) + "\n";
    }
    rr_ramp_hdr_t h = fixture();
    h.nPoints = static_cast<int32_t>(pts.size());
    std::string got = listing(h, pts.data(), 1);
    EXPECT_EQ(data_part(got), want);
}

} // namespace
