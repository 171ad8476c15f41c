// A simulated bus with a connected bridge and an instrument record, for the suites
// that drive the CAN library.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cansim.h"
#include "qx/calibration.h"
#include "qx/can.h"

namespace qx::test {

class CanBusTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Connects to the simulator's default bridge.
    void connect();
    // The record of a CAN instrument of the given system type (zeroed otherwise).
    sys_info_t &instrument(int sysType);

    std::unique_ptr<sys_info_t> si_ = std::make_unique<sys_info_t>();
    sb_can_info_t canInfo_{};
};

} // namespace qx::test
