// Matching a ramp of the set against what an acquisition expects, ramp identifiers,
// standard ramp file names and rate rounding.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/numeric.h"
#include "platform/c_entry.h"
#include "qx/calibration.h"
#include "qx/ramps.h"

namespace {

bool is_pmi(int type)
{
    return type >= 1 && type <= 15;
}

// The set counts as ready only once acqReady is set and the set holds at least one ramp.
bool set_ready(const sys_info_t *si)
{
    return si != nullptr && si->acqReady && si->rampInfo != nullptr && si->numRamps > 0;
}

// Writes a reason when a buffer was given; always gives false.
bool reason(char *message, const char *format, ...) QX_PRINTF(2, 3);
// At most RR_FIT_MSG_SIZE bytes are written. The false result becomes 0 in rr_ramp_fits.
bool reason(char *message, const char *format, ...)
{
    if (message != nullptr) {
        va_list args;
        va_start(args, format);
        // a longer message is cut at the buffer's end
        (void)std::vsnprintf(message, RR_FIT_MSG_SIZE, format, args);
        va_end(args);
    }
    return false;
}

// The tests of a ramp against the expectations, in their order.  Without a message
// the reasons are never formatted (rr_find_ramp runs this over the whole set).
template <bool Explain>
[[gnu::always_inline]] inline bool fits(const sys_info_t &si, const rr_ramp_hdr_t &h, int rampType,
                                        int nBuckets, double scanLen, int rampMux, double cameraRate,
                                        int grabSkip, char *message)
{
    // The tests run in order and stop at the first failure, so the message names only the first
    // mismatch.
    if (rampType < 0 || rampType > 20)
        return Explain ? reason(message, "expected rampType = %d is invalid", rampType) : false;
    if (h.rampType < 0 || h.rampType > 20)
        return Explain ? reason(message, "ramp rampType = %d is invalid", h.rampType) : false;
    // Any PMI type from 1 to 15 matches only an expected 1. For example, ramp type 3 fits an
    // expectation of 1 but not of 3. Other types must match exactly.
    bool type_ok = is_pmi(h.rampType) ? rampType == 1 : h.rampType == rampType;
    if (!type_ok)
        return Explain ? reason(message, "ramp rampType = %d (%s)  expected %d (%s)", h.rampType,
                                rr_ramp_type_name(h.rampType), rampType, rr_ramp_type_name(rampType))
                       : false;
    // A non-positive nBuckets, scanLen or cameraRate, or a negative rampMux or grabSkip, skips
    // that test.
    if (nBuckets > 0 && h.nBuckets != nBuckets)
        return Explain ? reason(message, "ramp nBuckets = %d  expected nBuckets = %d", h.nBuckets, nBuckets)
                       : false;
    // Scan lengths may differ by 1 and camera rates by 0.1. The negated comparison also refuses a
    // NaN in the header.
    if (scanLen > 0 && !(std::fabs(double(h.scanLen) - scanLen) <= 1.0))
        return Explain
                   ? reason(message, "ramp scanLen = %g  expected scanLen = %g", double(h.scanLen), scanLen)
                   : false;
    if (rampMux >= 0 && h.rampMux != rampMux)
        return Explain ? reason(message, "ramp rampMux = %d  expected rampMux = %d", h.rampMux, rampMux)
                       : false;
    if (cameraRate > 0 && !(std::fabs(double(h.cameraRate) - cameraRate) <= 0.1))
        return Explain ? reason(message, "ramp cameraRate = %g  expected cameraRate = %g",
                                double(h.cameraRate), cameraRate)
                       : false;
    if (grabSkip >= 0 && h.grabSkip != grabSkip)
        return Explain ? reason(message, "ramp grabSkip = %d  expected grabSkip = %d", h.grabSkip, grabSkip)
                       : false;
    int board = h.instrBdType;
    // A header board of 0 fits any board. On CAN systems, a header board of 1 or of the CAN type
    // also fits.
    bool board_ok = si.instrBdType == SB_BD_CAN ? (board == 0 || board == 1 || board == SB_BD_CAN)
                                                : (board == 0 || board == si.instrBdType);
    if (!board_ok)
        return Explain ? reason(message, "ramp instrBdType = %d  expected instrBdType = %d", board,
                                si.instrBdType)
                       : false;
    return true;
}

} // namespace

extern "C" {

QX_API const char *rr_ramp_type_name(int rampType)
try {
    if (rampType == 0)
        return "SWLI";
    if ((rampType >= 1 && rampType <= 5) || (rampType >= 11 && rampType <= 15))
        return "PMI";
    if (rampType == 17)
        return "BTW";
    if (rampType == 19)
        return "FR";
    return "?";
} catch (...) {
    return qx::c_entry_failed("?");
}

// Returns 1 when the ramp fits and 0 otherwise, including for a bad set or index. The message is
// emptied first, so a fit leaves it empty.
QX_API int rr_ramp_fits(const sys_info_t *sysInfo, int index, int rampType, int nBuckets, double scanLen,
                        int rampMux, double cameraRate, int grabSkip, char *message)
try {
    if (message != nullptr)
        message[0] = '\0';
    if (!set_ready(sysInfo))
        return reason(message, "invalid sysInfo");
    if (index < 0 || index >= sysInfo->numRamps)
        return reason(message, "invalid rampIndex");
    return fits<true>(*sysInfo, sysInfo->rampInfo[index].hdr, rampType, nBuckets, scanLen, rampMux,
                      cameraRate, grabSkip, message)
               ? 1
               : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int rr_find_ramp(const sys_info_t *sysInfo, int rampType, int nBuckets, double scanLen, int rampMux,
                        double cameraRate, int grabSkip)
try {
    if (!set_ready(sysInfo))
        return -1;
    // The lowest index that fits wins, and -1 means none fits or the set is not ready.
    for (int i = 0; i < sysInfo->numRamps; ++i)
        if (fits<false>(*sysInfo, sysInfo->rampInfo[i].hdr, rampType, nBuckets, scanLen, rampMux, cameraRate,
                        grabSkip, nullptr))
            return i;
    return -1;
} catch (...) {
    return qx::c_entry_failed(-1);
}

QX_API int rr_assign_ramp_id(sys_info_t *sysInfo, int index)
try {
    if (sysInfo == nullptr || sysInfo->rampInfo == nullptr || sysInfo->numRamps <= 0)
        return ERR_NO_RAMP_INFO;
    if (index < 0 || index >= sysInfo->numRamps)
        return ERR_INVALID_RAMP_INDEX;
    // IDs outside 0 to 254 are ignored, and so is the ramp's own ID. The ramp gets the lowest free
    // value, which may be its current one or a lower one.
    bool used[255] = {};
    for (int i = 0; i < sysInfo->numRamps; ++i) {
        int id = sysInfo->rampInfo[i].hdr.rampID;
        if (i != index && id >= 0 && id <= 254)
            used[id] = true;
    }
    for (int id = 0; id <= 254; ++id) {
        if (!used[id]) {
            sysInfo->rampInfo[index].hdr.rampID = id;
            return 0;
        }
    }
    u_msg_sink("rr_assign_ramp_id: no available ramp ID values\n");
    return ERR_PARAM_OUT_OF_RANGE;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int rr_get_std_ramp_filename(const rr_ramp_hdr_t *hdr, const char **name)
try {
    // The name lives in one static buffer, so each call overwrites the previous result. *name
    // points at it even when the type is refused.
    static char buffer[128];
    using qx::to_i32;
    if (hdr == nullptr || name == nullptr)
        return ERR_INVALID_PARAM;
    buffer[0] = '\0';
    *name = buffer;
    // The rate is frames per grab, rounded half up. For example, cameraRate 60 and grabSkip 1 give
    // 30.
    char rate[16];
    // the buffers hold the longest names (numbers of a few digits)
    (void)std::snprintf(rate, sizeof rate, "%d",
                        to_i32(double(hdr->cameraRate) / (double(hdr->grabSkip) + 1.0) + 0.5));
    const char polar = char(hdr->polar);
    const int type = hdr->rampType;
    // Worked example: type 0, scanLen 100, slope 8, rate 60, polar 'p' and pztID 2 give
    // "d100s8c60.p2".
    if (type == 0)
        (void)std::snprintf(buffer, sizeof buffer, "d%ds%dc%s.%c%d", to_i32(hdr->scanLen),
                            to_i32(hdr->rampSlope), rate, polar, hdr->pztID);
    else if (type == 17)
        (void)std::snprintf(buffer, sizeof buffer, "d%ds%dc%sm%d.%c%d", to_i32(hdr->scanLen),
                            to_i32(hdr->rampSlope), rate, to_i32(hdr->objMag), polar, hdr->pztID);
    else if (is_pmi(type))
        (void)std::snprintf(buffer, sizeof buffer, "p%dc%s.%c%d", hdr->nBuckets, rate,
                            hdr->rampMux == 1 ? 'q' : 'p', hdr->pztID);
    else {
        u_msg_sink("rr_get_std_ramp_filename: unsupported ramp type %d", type);
        return ERR_INVALID_PARAM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int rr_round_rate(double rate)
try {
    // Rates round half up, and only 95 and 145 are moved, to 100 and 150. For example, 94.6 rounds
    // to 95 and gives 100.
    int r = qx::to_i32(rate + 0.5);
    return r == 95 ? 100 : r == 145 ? 150 : r;
} catch (...) {
    return qx::c_entry_failed(0);
}

} // extern "C"
