/*
 * Gives each CAN test a freshly reset simulator, empty event queues and no ND-wheel stopped event,
 * both before and after the test. It also builds zeroed CAN instrument records that point at the
 * fixture's shared canInfo_.
 */
#include "can_fixture.h"

#include "devices/can/can_events.h"
#include "devices/can/can_library.h"
#include "devices/can/can_sync.h"
#include "devices/can/record_queue.h"

namespace qx::test {

void CanBusTest::SetUp()
{
    cansim_reset();
    can::clear_event_queues();
    can::close_ndwheel_stopped_event();
}

void CanBusTest::TearDown()
{
    cansim_reset(); // stops the library's thread
    // A test's failing allocator must not carry over into the next test.
    can::record_alloc().store(nullptr);
    can::clear_event_queues();
    can::close_ndwheel_stopped_event();
}

void CanBusTest::connect()
{
    CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
    // The simulator is expected to offer exactly one bridge.
    ASSERT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), 1);
    ASSERT_EQ(CAN_Connect(bridges[0].ipAddress), CAN_OK);
}

sys_info_t &CanBusTest::instrument(int sysType)
{
    *si_ = sys_info_t{};
    si_->instrBdType = SB_BD_CAN;
    si_->sysType = sysType;
    si_->canInfo = &canInfo_;
    return *si_;
}

} // namespace qx::test
