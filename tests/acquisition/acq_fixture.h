// A simulated acquisition set-up: the frame-grabber stand-in and the live-display
// module linked into a scratch folder that stands for the system folder, an INI
// file and a calibration there, the lock file beside them and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/acq_internal.h"
#include "fgsim.h"
#include "platform/clock.h"
#include "qx/acquisition.h"
#include "test_support.h"

namespace qx::test {

// Modes per input per device; extra lines for sections named "d i" (input) or
// "d i m" (mode), e.g. {"1 1 2", "DATA RATE=120.5"}.
std::string make_ini(const std::vector<std::vector<int>> &modes,
                     const std::multimap<std::string, std::string> &extra = {});

// A calibration for slot 0: camera type, board and frame grabber names.
std::string make_cal(const std::string &camera, const std::string &board = "XRTV",
                     const std::string &grabber = "Matrox");

class AcqEnv {
  public:
    AcqEnv();
    ~AcqEnv();
    AcqEnv(const AcqEnv &) = delete;
    AcqEnv &operator=(const AcqEnv &) = delete;

    void link_library(const char *built = QX_FG_LIBRARY);
    void link_display();
    void write_ini(const std::string &text);
    // Writes the calibration and returns its path.
    std::string write_cal(const std::string &text);
    // Links both libraries, writes INI and calibration, runs acq_mgrinit.
    int start(const std::string &ini, const std::string &cal);
    void set_env(const char *name, const std::optional<std::string> &value);

    TempDir dir;
    platform::VirtualClock clock;

  private:
    platform::ScopedClock scoped_{clock};
    std::map<std::string, std::optional<std::string>> saved_;
};

// Records what the acquisition asks of the CAN node layer and the board.
struct HookRecorder {
    HookRecorder();
    ~HookRecorder();
    static HookRecorder *current;
    std::vector<std::string> calls;
    int result = 0;

  private:
    acquisition::Hooks saved_;
};

} // namespace qx::test
