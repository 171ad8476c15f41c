// A connected simulated instrument with every node flagged present, on a virtual clock.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "can_fixture.h"
#include "platform/clock.h"
#include "qx/can_nodes.h"
#include "test_support.h"

namespace qx::test {

class CanNodesTest : public CanBusTest {
  protected:
    void SetUp() override
    {
        CanBusTest::SetUp();
        use("tvr", SB_SYS_TVRCAN);
    }
    // Selects a simulated instrument, connects, and makes the record of sysType with
    // every node present and bridge firmware 1.12.
    void use(const char *instrument, int sysType)
    {
        cansim_reset();
        ASSERT_EQ(cansim_select_instrument(instrument), 0);
        cansim_set_time_source(node_time, &clock_);
        connect();
        instrument_record(sysType);
    }
    sys_info_t &instrument_record(int sysType)
    {
        sys_info_t &si = instrument(sysType);
        std::memset(si.nodePresent, 1, sizeof si.nodePresent);
        canInfo_.fwMajor = 1;
        canInfo_.fwMinor = 12;
        si.diffDiskRate = -1.0f;
        si.diffDiskFraction = 0.85f;
        return si;
    }
    sys_info_t &si() { return *si_; }
    // The bytes an object of the simulated node holds.
    static std::vector<uint8_t> object(uint8_t node, uint16_t index, uint8_t sub)
    {
        std::vector<uint8_t> v(40000);
        int n = cansim_get_object(node, index, sub, v.data(), uint32_t(v.size()));
        v.resize(n < 0 ? 0 : size_t(n));
        return v;
    }
    static void set_object(uint8_t node, uint16_t index, uint8_t sub, std::vector<uint8_t> v)
    {
        ASSERT_EQ(cansim_set_object(node, index, sub, v.data(), uint32_t(v.size())), 0);
    }
    // SDO transfers that reached a node so far.
    static uint32_t transfers()
    {
        cansim_stats_t s{};
        cansim_get_stats(&s);
        return s.sdoReads + s.sdoWrites;
    }
    static std::vector<uint8_t> f32_bytes(float f)
    {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &f, 4);
        return b;
    }

    // A virtual clock that is also the simulated nodes' time: whatever comes due while
    // the library sleeps happens at its exact virtual moment.
    class NodeClock : public platform::VirtualClock {
      public:
        void sleep_for(duration d) override
        {
            advance(d);
            cansim_advance();
        }
    };
    static int64_t node_time(void *clock) { return static_cast<NodeClock *>(clock)->now().count(); }
    // Moves the virtual time on by ms without the library sleeping.
    void pass_ms(int ms) { clock_.sleep_for(std::chrono::milliseconds(ms)); }

    NodeClock clock_;
    platform::ScopedClock scoped_clock_{clock_};
};

} // namespace qx::test
