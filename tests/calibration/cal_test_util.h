// Helpers shared by the calibration suites.
#pragma once

#include <string>

#include "calibration/cal_reader.h"
#include "calibration/record_memory.h"
#include "qx/calibration.h"
#include "test_support.h"

namespace qx::cal::test {

// A record with nothing allocated and every member, kept ones included, at the value
// a fresh process gives it; released again at the end of the scope.
class FreshRecord {
  public:
    FreshRecord() { clear(); }
    ~FreshRecord() { clear(); }
    FreshRecord(const FreshRecord &) = delete;
    FreshRecord &operator=(const FreshRecord &) = delete;
    sys_info_t &operator*() { return r_; }
    sys_info_t *operator->() { return &r_; }

    void clear()
    {
        sb_resetCal(&r_);
        free_text(&r_.calFileName);
        free_text(&r_.wmComm);
        if (r_.pifoc != nullptr)
            u_free_hook(r_.pifoc);
        free_dyn_wave_gen(&r_.dynWaveGen);
        char *ramp = r_.rampCfgFile;
        r_ = sys_info_t{};
        r_.rampCfgFile = ramp;
        sb_resetCal(&r_);
    }

  private:
    sys_info_t r_{};
};

// Clears one of the four slots the same way.
inline void clear_slot(int slot)
{
    sys_info_t &r = sysInfo[slot];
    sb_resetCal(&r);
    free_text(&r.calFileName);
    free_text(&r.wmComm);
    if (r.pifoc != nullptr)
        u_free_hook(r.pifoc);
    r.pifoc = nullptr;
    free_dyn_wave_gen(&r.dynWaveGen);
    r.wmSysGain = 0;
    for (auto &v : r.llcAvgCurLimit)
        v = 0;
    for (auto &v : r.llcFwdVoltage)
        v = 0;
    for (auto &v : r.cameraConfig)
        v = 0;
    r.cameraSplitVal[1] = 0;
}

// Differences between the file-backed members of two records, one per line; empty
// when they agree.
std::string record_differences(const sys_info_t &a, const sys_info_t &b);

inline std::string examples(const std::string &name)
{
    return std::string(QX_CAL_EXAMPLES) + "/" + name;
}

} // namespace qx::cal::test
