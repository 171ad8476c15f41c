/*
 * Lists, one per line, the members in which two calibration records differ, so the writer tests
 * can compare a record read from text with the one read back from what was written. A local Diff
 * appends a line to its string stream for each member that disagrees. record_differences walks the
 * record through the V, A and T macros, Diff's array and texts helpers, and presence checks that
 * guard the optional pointed-to parts, then returns the collected text. Floating values that are
 * both NaN count as equal. A missing per-axis PID record compares as one holding default_pid.
 */
#include "cal_test_util.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace qx::cal::test {
namespace {

class Diff {
  public:
    // For floating types a plain == would report a NaN that reads back as NaN as a difference, so
    // two NaNs are treated as agreeing here.
    template <typename T> static bool same(const T &a, const T &b)
    {
        if constexpr (std::is_floating_point_v<T>)
            return a == b || (std::isnan(a) && std::isnan(b));
        else
            return a == b;
    }
    template <typename T> void value(const char *name, const T &a, const T &b)
    {
        if (!same(a, b))
            out_ << name << ": " << +a << " != " << +b << "\n";
    }
    void text(const char *name, const char *a, const char *b)
    {
        // Two null texts agree and a null against a non-null differs. strcmp runs only when a is
        // non-null, and by the first test b is then non-null too.
        if ((a == nullptr) != (b == nullptr) || (a != nullptr && std::strcmp(a, b) != 0))
            out_ << name << ": \"" << (a ? a : "(null)") << "\" != \"" << (b ? b : "(null)") << "\"\n";
    }
    template <typename T, size_t N> void array(const char *name, const T (&a)[N], const T (&b)[N])
    {
        // Nested arrays recurse, so a two-dimensional member reports names such as
        // "cameraBadPixels[3][1]" and only for rows whose bytes differ.
        for (size_t i = 0; i < N; ++i) {
            // the element's name only for an element that differs: records are compared
            // by the thousand
            if constexpr (std::is_array_v<T>) {
                if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) // equal bits: equal values
                    array((std::string(name) + "[" + std::to_string(i) + "]").c_str(), a[i], b[i]);
            } else if (!same(a[i], b[i])) {
                // Scalar elements go through same, so NaN elements that match are not reported.
                value((std::string(name) + "[" + std::to_string(i) + "]").c_str(), a[i], b[i]);
            }
        }
    }
    // Compares each slot of an array of strings, with the slot index appended to the name; null
    // slots are handled by text.
    template <size_t N> void texts(const char *name, char *const (&a)[N], char *const (&b)[N])
    {
        for (size_t i = 0; i < N; ++i)
            text((std::string(name) + "[" + std::to_string(i) + "]").c_str(), a[i], b[i]);
    }
    // Both absent counts as agreement and prints nothing. The return is true only when both parts
    // exist, so callers dereference both pointers only then.
    bool presence(const char *name, const void *a, const void *b)
    {
        if ((a == nullptr) != (b == nullptr))
            out_ << name << ": present in one record only\n";
        return a != nullptr && b != nullptr;
    }
    std::string str() const { return out_.str(); }

  private:
    std::ostringstream out_;
};

// This is the value an absent axis record stands for. The ServoLoopLines test expects a PidVals
// line with these values to be left out of the written file.
const pid_set_t default_pid = {700, 0, 15050, 0, 0, 0, 0, 0, 0, 0};

// The byte comparison is a fast exit only. Distinct bits can still compare equal field by field
// (for example +0 and -0), and then value prints nothing.
void pid(Diff &d, const std::string &name, const pid_set_t &a, const pid_set_t &b)
{
    if (std::memcmp(&a, &b, sizeof a) == 0)
        return; // equal bits: nothing to name
    // Builds field names such as "pidVals_X.fast.propGain".
    auto n = [&](const char *f) { return name + "." + f; };
    d.value(n("propGain").c_str(), a.propGain, b.propGain);
    d.value(n("derGain").c_str(), a.derGain, b.derGain);
    d.value(n("velFfGain").c_str(), a.velFfGain, b.velFfGain);
    d.value(n("intGain").c_str(), a.intGain, b.intGain);
    d.value(n("intMode").c_str(), a.intMode, b.intMode);
    d.value(n("accelFfGain").c_str(), a.accelFfGain, b.accelFfGain);
    d.value(n("filterN1").c_str(), a.filterN1, b.filterN1);
    d.value(n("filterN2").c_str(), a.filterN2, b.filterN2);
    d.value(n("filterD1").c_str(), a.filterD1, b.filterD1);
    d.value(n("filterD2").c_str(), a.filterD2, b.filterD2);
}

} // namespace

// Each macro stringifies its member expression, so the report names the member as written, e.g.
// "pifoc->id" or "ftpInfo->logFile", and compares a's member with b's.
#define V(f) d.value(#f, a.f, b.f)
#define A(f) d.array(#f, a.f, b.f)
#define T(f) d.text(#f, a.f, b.f)

std::string record_differences(const sys_info_t &a, const sys_info_t &b)
{
    Diff d;
    T(instrName);
    V(unitNumber);
    V(sysType);
    V(sysDate);
    V(sysSerial);
    V(sysRFlag);
    V(frameGrabberType);
    V(frameGrabberVersion);
    V(instrBdType);
    T(instrComm);
    // Only the MAC address of the CAN part is compared, and only when both records hold one.
    if (d.presence("canInfo", a.canInfo, b.canInfo))
        d.array("canInfo.macAddress", a.canInfo->macAddress, b.canInfo->macAddress);
    V(cameraType);
    d.texts("cameraFile", a.cameraFile, b.cameraFile);
    V(cameraDark);
    V(adcClock);
    V(cameraAlign);
    A(cameraBadPixels);
    V(cameraBpix);
    T(cameraBpixFile);
    V(cameraOptions);
    V(cameraPll);
    A(cameraConfig);
    V(cameraSplit);
    A(cameraSplitVal);
    A(cameraTrans);
    V(lightType);
    // Entries are named "wavelength0", "bandwidth0" and so on, with one pair per slot up to
    // SB_MAX_WAVELENGTHS.
    for (int i = 0; i < SB_MAX_WAVELENGTHS; ++i) {
        d.value(("wavelength" + std::to_string(i)).c_str(), a.wavelengths[i].wavelength,
                b.wavelengths[i].wavelength);
        d.value(("bandwidth" + std::to_string(i)).c_str(), a.wavelengths[i].bandwidth,
                b.wavelengths[i].bandwidth);
    }
    A(llcRange);
    V(llcTarget);
    A(llcConfig);
    V(llcFreq);
    V(llcFreqCur);
    A(llcAvgCurLimit);
    A(llcFwdVoltage);
    V(llcAlignModePct);
    V(llcOptions);
    V(llcInstrType);
    T(llcInstrComm);
    A(nomMag);
    A(sysMag);
    V(numMags);
    A(scanCal);
    // The members behind pifoc are compared only when both records have it; presence already
    // reported a one-sided absence.
    if (d.presence("pifoc", a.pifoc, b.pifoc)) {
        V(pifoc->id);
        V(pifoc->pifocType);
        V(pifoc->coeff);
        V(pifoc->beta);
    }
    V(pifocPolarity);
    V(pztPwr);
    T(rampCfgFile);
    d.texts("motionCtrlFile", a.motionCtrlFile, b.motionCtrlFile);
    V(zAxisCal);
    V(zAxisBacklash);
    V(xAxisBacklash);
    V(yAxisBacklash);
    V(zEncoder);
    V(zExternalClosedLoop);
    A(turret);
    V(zoom);
    for (int i = 0; i < SB_NUM_AXES; ++i) {
        // an absent record and one holding the motion defaults mean the same
        sb_pid_vals_t da{default_pid, default_pid}, db = da;
        // Separate default copies da and db back each side, so both references stay valid for the
        // rest of the iteration.
        const sb_pid_vals_t &pa = a.pidVals[i] ? *a.pidVals[i] : da;
        const sb_pid_vals_t &pb = b.pidVals[i] ? *b.pidVals[i] : db;
        // The axis letter comes from SB_AXIS_LETTERS, giving names such as "pidVals_Z.slow".
        std::string n = std::string("pidVals_") + SB_AXIS_LETTERS[i];
        pid(d, n + ".fast", pa.fast, pb.fast);
        pid(d, n + ".slow", pa.slow, pb.slow);
    }
    d.texts("axisComp", a.axisComp, b.axisComp);
    T(pendentMenu);
    if (d.presence("encZoomConfig", a.encZoomConfig, b.encZoomConfig)) {
        V(encZoomConfig->config);
        A(encZoomConfig->progLim);
        A(encZoomConfig->wandLim);
        V(encZoomConfig->backlash);
        A(encZoomConfig->stdMags);
        V(encZoomConfig->numStdMags);
        T(encZoomConfig->calFile);
    }
    A(useNode);
    V(ringSpot);
    V(noIntensAvg);
    V(touchScreen);
    V(invertData);
    V(ftpsiInvertData);
    V(posInstrType);
    T(posInstrDevice);
    T(posInstrConfig);
    V(tempSensorType);
    T(tempSensorComm);
    for (int i = 0; i < SB_NUM_SDC_CAL; ++i) {
        std::string n = "sdcCal[" + std::to_string(i) + "]";
        d.array((n + ".f").c_str(), a.sdcCal[i].f, b.sdcCal[i].f);
        d.array((n + ".d").c_str(), a.sdcCal[i].d, b.sdcCal[i].d);
    }
    V(radCrvFocCal);
    V(radCrvPwrCal);
    V(diffDiskRate);
    V(diffDiskFraction);
    V(sleepTimeout);
    // The two scale structs share one field list, so each pass binds a name and pointers to both
    // records' struct and compares the six fields under names such as "intfRadiusScale.count".
    for (auto [name, ga, gb] :
         {std::tuple{"encodedRadiusScale", &a.encodedRadiusScale, &b.encodedRadiusScale},
          std::tuple{"intfRadiusScale", &a.intfRadiusScale, &b.intfRadiusScale}}) {
        std::string n = name;
        d.value((n + ".given").c_str(), ga->given, gb->given);
        d.value((n + ".flag").c_str(), ga->flag, gb->flag);
        d.value((n + ".scale1").c_str(), ga->scale1, gb->scale1);
        d.value((n + ".scale2").c_str(), ga->scale2, gb->scale2);
        d.value((n + ".count").c_str(), ga->count, gb->count);
        d.value((n + ".fraction").c_str(), ga->fraction, gb->fraction);
    }
    // Every FTP member is compared only when both records carry an FTP part.
    if (d.presence("ftpInfo", a.ftpInfo, b.ftpInfo)) {
        T(ftpInfo->materialsFile);
        V(ftpInfo->dmiScale);
        V(ftpInfo->imageRot);
        A(ftpInfo->sys);
        A(ftpInfo->zeroPtPos);
        A(ftpInfo->disper);
        A(ftpInfo->avgK0);
        A(ftpInfo->dmiCenter);
        A(ftpInfo->tiltCenter);
        V(ftpInfo->zeroGagePeriod);
        V(ftpInfo->tempPeriod);
        V(ftpInfo->tempThreshold);
        T(ftpInfo->logFile);
        A(ftpInfo->logLimits);
    }
    T(wmComm);
    V(wmSysGain);
    V(wmMonOPD);
    A(wmTuneRange);
    A(wmTuneRate);
    A(wmMaxBuckets);
    V(absWaveMeter);
    T(absWaveMeterComm);
    if (d.presence("dynWaveGen", a.dynWaveGen, b.dynWaveGen))
        A(dynWaveGen->val);
    // The result is empty when every compared member agrees; the tests compare it against "".
    return d.str();
}

} // namespace qx::cal::test
