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
    FreshRecord()
    {
        r_.rampCfgFile = default_ramp_cfg_file();
        clear();
    }
    ~FreshRecord() { clear(); }
    FreshRecord(const FreshRecord &) = delete;
    FreshRecord &operator=(const FreshRecord &) = delete;
    sys_info_t &operator*() { return r_; }
    sys_info_t *operator->() { return &r_; }

    void clear() { clear_record(r_); }

  private:
    sys_info_t r_{};
};

// Clears one of the four slots the same way.
inline void clear_slot(int slot)
{
    clear_record(sysInfo[slot]);
}

// Differences between the file-backed members of two records, one per line; empty
// when they agree.
std::string record_differences(const sys_info_t &a, const sys_info_t &b);

inline std::string examples(const std::string &name)
{
    return std::string(QX_CAL_EXAMPLES) + "/" + name;
}

} // namespace qx::cal::test
