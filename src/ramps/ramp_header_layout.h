// Compile-time proof that rr_ramp_hdr_t matches the file layout byte for byte.
#pragma once

#include <cstddef>

#include "qx/ramps.h"

namespace qx::ramps {

// The whole struct is read and written as one block, so its size must equal the file header's
// size.
static_assert(sizeof(rr_ramp_hdr_t) == RR_RAMP_HDR_SIZE);
static_assert(sizeof(float) == 4);

// Each field is pinned to its byte offset, and a moved or resized field fails the build with the
// field's name. rampTriple spans 68 to 80, three 4-byte values.
#define QX_AT(field, off) static_assert(offsetof(rr_ramp_hdr_t, field) == (off), #field)
QX_AT(magicNumber, 0);
QX_AT(rampType, 4);
QX_AT(pztID, 8);
QX_AT(rampID, 12);
QX_AT(nPoints, 16);
QX_AT(rampUp, 20);
QX_AT(rampStart, 24);
QX_AT(rampLinear, 28);
QX_AT(rampEnd, 32);
QX_AT(sampleClkFreq, 36);
QX_AT(cameraRate, 40);
QX_AT(updateRate, 44);
QX_AT(grabSkip, 48);
QX_AT(rampSlope, 52);
QX_AT(trigStartAddr, 56);
QX_AT(trigEndAddr, 60);
QX_AT(rampGainDflt, 64);
QX_AT(rampTriple, 68);
QX_AT(scanLen, 80);
QX_AT(polar, 84);
QX_AT(offset, 88);
QX_AT(nBuckets, 92);
QX_AT(rampLin, 96);
QX_AT(rampTrim, 100);
QX_AT(cameraPClock, 104);
QX_AT(cameraHPeriod, 108);
QX_AT(cameraVPeriod, 112);
QX_AT(cameraInterlace, 116);
QX_AT(rampMux, 120);
QX_AT(instrBdType, 124);
QX_AT(compGain, 128);
QX_AT(compFilter, 132);
QX_AT(leakage, 136);
QX_AT(adcMin, 140);
QX_AT(adcMax, 144);
QX_AT(adcFirst, 148);
QX_AT(adcMid, 152);
QX_AT(adcLast, 156);
QX_AT(scanCal, 160);
QX_AT(reserved164, 164);
QX_AT(fringesPerFrame, 168);
QX_AT(objMag, 172);
QX_AT(wavelenSelect, 176);
QX_AT(reserved180, 180);
QX_AT(rampRising, 184);
QX_AT(reserved188, 188);
QX_AT(reserved192, 192);
QX_AT(spare, 196);
#undef QX_AT

// The byte swap covers exactly the 4-byte words before fringesPerFrame. Fields from
// fringesPerFrame on are stored in host order.
static_assert(RR_RAMP_HDR_BIG_ENDIAN_FIELDS * std::size_t{4} == offsetof(rr_ramp_hdr_t, fringesPerFrame));

} // namespace qx::ramps
