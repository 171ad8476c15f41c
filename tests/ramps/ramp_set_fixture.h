// An instrument record, a ramps directory and ramp files for the ramp-set tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/directories.h"
#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramps/board_slots.h"
#include "test_support.h"

namespace qx::test {

// An SWLI ramp of 1000 points rising 40 counts a point, triggered from 200 to 800,
// through its offset 30000 at point 500; 2 points per ms.
inline rr_ramp_hdr_t swli_header(float scan = 10, float slope = 81, int serial = 12345)
{
    rr_ramp_hdr_t h{};
    h.rampType = 0;
    h.pztID = serial;
    h.nPoints = 1000;
    h.trigStartAddr = 200;
    h.trigEndAddr = 800;
    h.offset = 30000;
    h.scanLen = scan;
    h.rampSlope = slope;
    h.cameraRate = 25;
    h.sampleClkFreq = 2;
    h.updateRate = 63536;
    h.fringesPerFrame = 0.25f;
    h.scanCal = 1;
    h.polar = 'b';
    h.rampRising = 1;
    return h;
}

inline rr_ramp_hdr_t pmi_header(int buckets = 5, int serial = 500)
{
    rr_ramp_hdr_t h{};
    h.rampType = 5;
    h.pztID = serial;
    h.nPoints = 200;
    h.trigStartAddr = 0;
    h.trigEndAddr = 160;
    h.nBuckets = buckets;
    h.cameraRate = 25;
    h.sampleClkFreq = 1;
    h.updateRate = 61536;
    h.fringesPerFrame = 0.25f;
    h.polar = 'p';
    return h;
}

inline void write_ramp(const std::string &path, const rr_ramp_hdr_t &h)
{
    std::vector<uint16_t> p(static_cast<size_t>(h.nPoints));
    for (size_t j = 0; j < p.size(); ++j)
        p[j] = static_cast<uint16_t>(10000 + 40 * j);
    if (rr_write_ramp_file(path.c_str(), &h, p.data()) != 0)
        std::abort();
}

// Sets an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            saved_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    std::string saved_;
    bool had_ = false;
};

// Board slot commands that record what they are asked and answer from a table.
struct FakeBoard {
    static inline uint8_t ids[12];
    static inline std::vector<int> deleted;
    static inline int requests = 0;
    static inline int request_rc = 0;
    static inline int delete_rc = 0;
    static void reset()
    {
        std::memset(ids, 255, sizeof ids);
        deleted.clear();
        requests = 0;
        request_rc = delete_rc = 0;
    }
    static int request(sys_info_t *, uint8_t out[12])
    {
        ++requests;
        if (request_rc == 0)
            std::memcpy(out, ids, sizeof ids);
        return request_rc;
    }
    static int remove(sys_info_t *, int slot)
    {
        deleted.push_back(slot);
        return delete_rc;
    }
};

// A ready XRTV instrument with PIFOC 12345 and system serial 500, whose ramps
// directory is a fresh folder.  The record is calibration slot 3, so that the board
// link finds it by its port.
class RampSetFixture {
  public:
    RampSetFixture()
        : env_("QX_RAMPS_DIR", dir.path().string().c_str()), keep_("KEEP_RAMPS_LOADED_IN_INSTR", nullptr),
          board_({FakeBoard::request, FakeBoard::remove})
    {
        qx::common::reset_directories();
        FakeBoard::reset();
        sb_resetCal(&rec);
        rec.sysType = SB_SYS_BRISK;
        rec.instrBdType = SB_BD_XRTV;
        rec.sysSerial = 500;
        pifoc.id = 12345;
        rec.pifoc = &pifoc;
        rec.acqReady = 1;
    }
    ~RampSetFixture()
    {
        release();
        rec.pifoc = nullptr;
        rec.rampCfgFile = nullptr; // tests point it at their own texts
        rec.acqReady = 0;
        qx::common::reset_directories();
    }
    void release()
    {
        if (rec.rampInfo) {
            for (int i = 0; i < rec.numRamps; ++i)
                u_free_hook(rec.rampInfo[i].data);
            u_free_hook(rec.rampInfo);
        }
        rec.rampInfo = nullptr;
        rec.numRamps = 0;
    }
    std::string file(const std::string &name) const { return dir.file(name); }

    TempDir dir;
    sys_info_t &rec = sysInfo[3];
    sb_pifoc_t pifoc{};

  private:
    ScopedEnv env_;
    ScopedEnv keep_;
    qx::ramps::ScopedBoardSlotOps board_;
};

// The names of a record's ramp set, in set order.
inline std::vector<std::string> names_of(const sys_info_t &rec)
{
    std::vector<std::string> out;
    for (int i = 0; i < rec.numRamps; ++i)
        out.emplace_back(rec.rampInfo[i].name);
    return out;
}

} // namespace qx::test
