// Ramps of "extprofile" lines: profiles that a PI digital scanner keeps in its own
// controller, known to the set by their values and slot number only.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/numeric.h"
#include "common/text_format.h"
#include "platform/c_entry.h"
#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramps/ramp_set_internal.h"

namespace {

using qx::to_i32;

bool fail(char *message, const std::string &text)
{
    if (message != nullptr)
        // a longer message is cut at the buffer's end
        (void)std::snprintf(message, RR_MESSAGE_SIZE, "%s", text.c_str());
    return false;
}

} // namespace

extern "C" QX_API int rr_make_ext_profile_ramp(const sys_info_t *sysInfo, const rr_ramp_cfg_t *cfgEntry,
                                               rr_ramp_info_t *ramp, char *message)
try {
    if (message != nullptr)
        message[0] = '\0';
    if (sysInfo == nullptr || cfgEntry == nullptr || ramp == nullptr)
        return fail(message, "invalid parameter");
    const rr_ramp_cfg_t &e = *cfgEntry;
    // FileName is read only up to its first NUL or the end of the array, so a name that fills the
    // array without a terminator is still bounded.
    std::string_view name(e.FileName, strnlen(e.FileName, sizeof e.FileName));
    const std::string invalid =
        qx::format("Invalid external profile ramp name %.*s", static_cast<int>(name.size()), name.data());
    // The dot must come after "extprofile", and at least two characters must follow it, because
    // name[dot + 1] and name[dot + 2] are read below. For example, "extprofile12.ab" passes, with
    // index 12.
    const size_t at = name.find("extprofile");
    const size_t dot = name.find('.', at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || dot == std::string_view::npos || name.size() - dot - 1 < 2)
        return fail(message, invalid);
    // The index: the decimal number between "extprofile" and the dot.
    std::string_view digits = name.substr(at + 10, dot - at - 10);
    // Six digits at most keep the decimal accumulation below 1000000, so the int cannot overflow.
    // A sign, a space or an empty index is refused.
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return fail(message, invalid);
    int index = 0;
    for (char c : digits)
        index = index * 10 + (c - '0');

    const int max = rr_get_max_num_instr_ramps(sysInfo);
    // An index equal to the maximum is accepted, and the digit check already rules out negatives.
    if (index > max)
        return fail(message,
                    qx::format("External profile ramp index %d is greater than maximum %d", index, max));

    // The ramp is built in a zeroed local and copied to *ramp only at the end, so a refused name
    // leaves the caller's ramp as it was.
    rr_ramp_info_t r{};
    rr_ramp_hdr_t &h = r.hdr;
    h.magicNumber = RR_RAMP_MAGIC;
    h.rampType = e.RampType;
    h.cameraRate = e.CameraRate;
    h.grabSkip = e.GrabSkip;
    h.rampSlope = e.RampSlope;
    h.scanLen = e.ScanLen;
    h.scanCal = e.ScanCal;
    h.fringesPerFrame = e.FringesPerFrame;
    h.objMag = e.ObjMag;
    // These ramps always get a 5.0 clock and the offset 32768. The 5000 in nPoints pairs with that
    // clock.
    h.sampleClkFreq = 5.0f;
    h.offset = 32768;
    // The first character after the dot is stored as polar. The second gives rampRising 0 only
    // when it is 'n'; any other character gives 1.
    h.polar = static_cast<unsigned char>(name[dot + 1]);
    h.rampRising = name[dot + 2] == 'n' ? 0 : 1;
    h.instrBdType = sysInfo->instrBdType;
    // Worked example: ScanLen 20 and RampSlope 2 give ceil(20000 / 2) = 10000 buckets. With
    // CameraRate 100, that gives 10000 / 100 x 5000 = 500000 points.
    h.nBuckets = to_i32(std::ceil(static_cast<double>(e.ScanLen) * 1000.0 / e.RampSlope));
    h.nPoints = to_i32(h.nBuckets / static_cast<double>(e.CameraRate) * 5000.0);
    h.rampID = index;
    r.hide = e.Hide;
    r.instrSlot = static_cast<uint8_t>(index);
    qx::ramps::set_ramp_name(r, name);
    *ramp = r;
    // The function returns int, so success gives 1 while every refusal through fail gives 0, not
    // an error code.
    return true;
} catch (...) {
    return qx::c_entry_failed();
}
