// The device event thread: registration, sweeps, first reporter, stop and join.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "devthread/devthread.h"
#include "platform/clock.h"
#include "pty.h"
#include "qx/devthread.h"
#include "qx/serial.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

// Both counters are atomics so the test body can read and set them without racing the poll hook,
// whichever thread the hook runs on. SetUp zeroes both before each test.
std::atomic<int> can_pending{0};
std::atomic<int> can_polls{0};
// Counts every call and returns can_pending. A test can then switch the CAN source on and off, and
// also check that a sweep polled it at all.
int can_poll_fn()
{
    ++can_polls;
    return can_pending.load();
}
// Never reports, and takes its time: a sweep stays under way while the host changes
// the table.
int can_poll_slow()
{
    // The yields only stretch the poll so each sweep lasts long enough to overlap the host's table
    // changes.
    for (int i = 0; i < 200; ++i)
        std::this_thread::yield();
    return 0;
}
// Reports on its third poll.
int can_poll_third()
{
    // This relies on SetUp zeroing can_polls. Polls 1 and 2 give 0, and poll 3 and every later one
    // give 1.
    return ++can_polls >= 3;
}

class DevThread : public ::testing::Test {
  protected:
    // Each test starts with zeroed counters and can_poll_fn installed. Passing 1 to dev_init_cntrl
    // forces an empty table, even if an earlier test left entries behind.
    void SetUp() override
    {
        can_pending = 0;
        can_polls = 0;
        savedCanPoll_ = qx::devthread::installed_can_poll();
        qx::devthread::set_can_poll(can_poll_fn);
        ASSERT_EQ(dev_init_cntrl(1), 0);
    }
    // Undoes SetUp in reverse order: the controller is freed first, then the hook that was there
    // before the test is put back.
    void TearDown() override
    {
        dev_free_cntrl();
        qx::devthread::set_can_poll(savedCanPoll_);
    }
    // Holds the hook found before the test, so TearDown can restore it.
    qx::devthread::CanPollFn savedCanPoll_ = nullptr;
};

// A pty whose slave is open as a port, with n bytes waiting on it.
struct WaitingPort {
    qx::sim::Pty pty;
    // Holds INVALID_HANDLE_VALUE until sio_open succeeds. The destructor closes whatever is here.
    sio_handle_t h = INVALID_HANDLE_VALUE;
    // Writes n bytes into the master and then polls the port's input count up to 1000 times, 1 ms
    // apart. A later sweep therefore sees all n bytes already waiting. With n = 0 nothing is
    // written and the loop body never runs.
    explicit WaitingPort(int n)
    {
        EXPECT_EQ(sio_open(pty.slave_path().c_str(), &h), 0);
        if (n > 0)
            pty.write(std::string(static_cast<std::size_t>(n), 'x').data(), static_cast<std::size_t>(n));
        int waiting = 0;
        for (int i = 0; i < 1000 && waiting < n; ++i) {
            sio_input_count(h, &waiting);
            if (waiting < n)
                qx::platform::sleep_ms(1);
        }
    }
    // The port is closed in the destructor body, so this happens before the pty member is
    // destroyed.
    ~WaitingPort() { sio_close(&h); }
};

// Uses no fixture: dev_free_cntrl leaves no thread running. Each call then fails and logs one line
// in call order. dev_data_read returns 0 rather than DEV_NO_DATA.
TEST(DevThreadOff, EverythingNeedsTheThread)
{
    dev_free_cntrl();
    CapturedMessages m;
    EXPECT_EQ(dev_add_device(DEV_TYPE_INSTR_BOARD, 5, nullptr), ERR_DEV_CNTRL);
    EXPECT_EQ(dev_remove_device(5), ERR_DEV_CNTRL);
    EXPECT_EQ(dev_set_event_state(5, 1), ERR_DEV_CNTRL);
    EXPECT_FALSE(dev_is_registered(5));
    dev_info_t d{};
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &d, 0), 0);
    EXPECT_EQ(m.text(), "dev_add_device failed: err=ERR_DEV_CNTRL\n"
                        "dev_remove_device failed: err=ERR_DEV_CNTRL\n"
                        "dev_set_event_state failed: err=ERR_DEV_CNTRL\n"
                        "dev_data_read: ERR_DEV_CNTRL\n");
}

// The thread is running but the table is empty, so a single sweep finds nothing.
TEST_F(DevThread, NothingRegisteredGivesNoData)
{
    dev_info_t d{};
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &d, 0), DEV_NO_DATA);
}

// One waiting byte is enough to report. The context pointer given at registration, &p, comes back
// unchanged in d.context.
TEST_F(DevThread, SerialPortWithInputReports)
{
    WaitingPort p(1);
    ASSERT_EQ(dev_add_device(DEV_TYPE_INSTR_BOARD, p.h, &p), 0);
    EXPECT_TRUE(dev_is_registered(p.h));
    dev_info_t d{};
    EXPECT_EQ(dev_data_read(DEV_TYPE_INSTR_BOARD, &d, 0), DEV_TYPE_INSTR_BOARD);
    EXPECT_EQ(d.handle, p.h);
    EXPECT_EQ(d.inUse, 1);
    EXPECT_EQ(d.type, DEV_TYPE_INSTR_BOARD);
    EXPECT_EQ(d.context, &p);
    // Another type's mask does not look at it.
    EXPECT_EQ(dev_data_read(DEV_TYPE_SERIAL_4, &d, 0), DEV_NO_DATA);
    // Disabled, it is never reported; enabled again, it is.
    ASSERT_EQ(dev_set_event_state(p.h, 0), 0);
    // With events off, the entry stays registered but the sweep skips it.
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &d, 0), DEV_NO_DATA);
    ASSERT_EQ(dev_set_event_state(p.h, 1), 0);
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &d, 0), DEV_TYPE_INSTR_BOARD);
}

// Passing nullptr for the info is accepted when nothing reports.
TEST_F(DevThread, QuietPortDoesNotReport)
{
    WaitingPort p(0);
    ASSERT_EQ(dev_add_device(DEV_TYPE_SERIAL_8, p.h, nullptr), 0);
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, nullptr, 0), DEV_NO_DATA);
}

// Table order is quiet, a, b. Both a and b report, and a wins even though b has more bytes
// waiting. After a is removed b reports. Re-adding a reuses the freed second entry, so a is again
// ahead of b.
TEST_F(DevThread, FirstReporterInTableOrderWins)
{
    WaitingPort quiet(0), a(2), b(3);
    ASSERT_EQ(dev_add_device(DEV_TYPE_SERIAL_16, quiet.h, nullptr), 0);
    ASSERT_EQ(dev_add_device(DEV_TYPE_SERIAL_8, a.h, nullptr), 0);
    ASSERT_EQ(dev_add_device(DEV_TYPE_SERIAL_4, b.h, nullptr), 0);
    dev_info_t d{};
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &d, 0), DEV_TYPE_SERIAL_8);
    EXPECT_EQ(d.handle, a.h);
    ASSERT_EQ(dev_remove_device(a.h), 0);
    EXPECT_FALSE(dev_is_registered(a.h));
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &d, 0), DEV_TYPE_SERIAL_4);
    EXPECT_EQ(d.handle, b.h);
    // The freed entry is taken again by the next registration, ahead of b.
    ASSERT_EQ(dev_add_device(DEV_TYPE_SERIAL_8, a.h, nullptr), 0);
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &d, 0), DEV_TYPE_SERIAL_8);
}

// DEV_CAN_HANDLE entries are read through the installed hook, not a port. The first read shows the
// hook was polled, and setting can_pending makes the next read report.
TEST_F(DevThread, CanSourceReportsThroughItsSeam)
{
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), 0);
    dev_info_t d{};
    EXPECT_EQ(dev_data_read(DEV_TYPE_CAN, &d, 0), DEV_NO_DATA);
    EXPECT_GE(can_polls.load(), 1);
    can_pending = 1;
    EXPECT_EQ(dev_data_read(DEV_TYPE_CAN, &d, 0), DEV_TYPE_CAN);
    EXPECT_EQ(d.handle, DEV_CAN_HANDLE);
}

// With wait 0, a single sweep polls once (can_polls = 1, no report). With wait 1 the read keeps
// sweeping: poll 2 gives 0 and poll 3 gives 1, so it returns DEV_TYPE_CAN after exactly two more
// sweeps.
TEST_F(DevThread, WaitingReadSweepsUntilADeviceReports)
{
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use(vc);
    qx::devthread::set_can_poll(can_poll_third);
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), 0);
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, nullptr, 0), DEV_NO_DATA) << "single sweep: one poll";
    EXPECT_EQ(can_polls.load(), 1);
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, nullptr, 1), DEV_TYPE_CAN);
    EXPECT_EQ(can_polls.load(), 3);
}

// A console entry is registered and counts for dev_is_registered, but it never reports.
TEST_F(DevThread, ConsoleEntriesNeverReport)
{
    ASSERT_EQ(dev_add_device(DEV_TYPE_CONSOLE, 0, nullptr), 0);
    EXPECT_TRUE(dev_is_registered(0));
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, nullptr, 0), DEV_NO_DATA);
}

// Fills every slot with handles 100 upward. The next add fails and logs the table message directly
// in front of the failure line. Handle 105 is one of the filled entries.
TEST_F(DevThread, TableHoldsTenDevices)
{
    for (int i = 0; i < DEV_MAX_DEVICES; ++i)
        ASSERT_EQ(dev_add_device(DEV_TYPE_CONSOLE, 100 + i, nullptr), 0);
    CapturedMessages m;
    EXPECT_EQ(dev_add_device(DEV_TYPE_CONSOLE, 200, nullptr), ERR_DEV_CNTRL);
    // the table's own message has no line end of its own
    EXPECT_EQ(m.text(), "gl_DevInfo table is fulldev_add_device failed: err=ERR_DEV_CNTRL\n");
    // Re-initialising without force keeps the table; with force empties it.
    ASSERT_EQ(dev_init_cntrl(0), 0);
    EXPECT_TRUE(dev_is_registered(105));
    ASSERT_EQ(dev_init_cntrl(1), 0);
    EXPECT_FALSE(dev_is_registered(105));
    // After the forced re-initialisation there is room again.
    EXPECT_EQ(dev_add_device(DEV_TYPE_CONSOLE, 200, nullptr), 0);
}

// The initialiser list evaluates its elements in order. So the captured log must equal the cases'
// messages joined in that same order, and expected[] lines up with cases[] index by index.
TEST_F(DevThread, RefusedArguments)
{
    struct Case {
        const char *what;
        int rc;
        const char *message;
    };
    // Registering handle 7 means "state 2" fails on the value, not on the handle. Handles 8 and 9
    // are never registered.
    ASSERT_EQ(dev_add_device(DEV_TYPE_CONSOLE, 7, nullptr), 0);
    int ctx = 0;
    // No motion layer: no resolver for the motion context.
    struct NoResolver {
        qx::devthread::MotionPollResolver saved = qx::devthread::installed_motion_poll_resolver();
        NoResolver() { qx::devthread::set_motion_poll_resolver(nullptr); }
        ~NoResolver() { qx::devthread::set_motion_poll_resolver(saved); }
    } noResolver;
    CapturedMessages m;
    const Case cases[] = {
        {"type 3", dev_add_device(3, 8, nullptr),
         "dev_type_valid: dev_type=3 is invalid\n"
         "dev_add_device failed: err=ERR_DEV_CNTRL\n"},
        {"motion without context", dev_add_device(DEV_TYPE_MOTION, 8, nullptr),
         "dev_add_device failed: err=ERR_INVALID_PARAM\n"},
        {"motion without a motion layer", dev_add_device(DEV_TYPE_MOTION, 8, &ctx),
         "dev_add_device failed: err=ERR_MC_NOT_AVAIL\n"},
        {"remove free handle", dev_remove_device(DEV_FREE_HANDLE),
         "dev_remove_device failed: err=ERR_INVALID_PARAM\n"},
        {"remove unknown", dev_remove_device(9), "dev_remove_device failed: err=ERR_PARAM_OUT_OF_RANGE\n"},
        {"state 2", dev_set_event_state(7, 2), "dev_set_event_state failed: err=ERR_INVALID_PARAM\n"},
        {"state of unknown", dev_set_event_state(9, 0),
         "dev_set_event_state failed: err=ERR_PARAM_OUT_OF_RANGE\n"},
    };
    const int expected[] = {ERR_DEV_CNTRL,         ERR_INVALID_PARAM,      ERR_MC_NOT_AVAIL,
                            ERR_INVALID_PARAM,     ERR_PARAM_OUT_OF_RANGE, ERR_INVALID_PARAM,
                            ERR_PARAM_OUT_OF_RANGE};
    std::string all;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(cases[i].rc, expected[i]);
        all += cases[i].message;
    }
    EXPECT_EQ(m.text(), all);
    // None of the refused adds left an entry behind.
    EXPECT_FALSE(dev_is_registered(DEV_FREE_HANDLE));
    m.clear();
    // An invalid type makes dev_data_read return 0, logging the type message and then
    // ERR_DEV_CNTRL.
    EXPECT_EQ(dev_data_read(3, nullptr, 0), 0);
    EXPECT_EQ(m.text(), "dev_type_valid: dev_type=3 is invalid\ndev_data_read: ERR_DEV_CNTRL\n");
}

// Even rounds leave CAN quiet and expect DEV_NO_DATA, while odd rounds expect DEV_TYPE_CAN.
// dev_init_cntrl(0) without force still gives an empty table, because the freed controller starts
// over. The controller left running after the last round is freed by TearDown.
TEST_F(DevThread, StopAndJoinRepeatedly)
{
    // Start, read and stop many times: the thread must be gone before its events
    // are (ThreadSanitizer watches this suite too).
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), 0);
        can_pending = i % 2;
        EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, nullptr, 0), i % 2 ? DEV_TYPE_CAN : DEV_NO_DATA);
        dev_free_cntrl();
        ASSERT_EQ(dev_init_cntrl(0), 0);
        EXPECT_FALSE(dev_is_registered(DEV_CAN_HANDLE)) << "a new thread starts with an empty table";
    }
}

} // namespace

// CAN never reports and console entries never report. So any read result other than DEV_NO_DATA,
// including an error's 0, is counted as bad.
TEST_F(DevThread, TableChangesWhileAnotherThreadReads)
{
    // A link closed on one thread removes its device while the host's event loop
    // reads on another: the table must stay whole (ThreadSanitizer sees any
    // unguarded access).  Nothing reports, so every sweep reads the whole table.
    qx::devthread::set_can_poll(can_poll_slow);
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), 0);
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            dev_info_t d{};
            const int type = dev_data_read(DEV_ALL_TYPES, &d, 0);
            if (type != DEV_NO_DATA)
                ++badReads;
            ++reads;
        }
    });
    // Change the table until the reader has swept it many times.
    int failures = 0;
    // Each pass adds one of handles 300–302, toggles CAN events off and on, and removes that same
    // handle. The table is back to just the CAN entry after each pass. This continues until the
    // reader has finished 300 reads.
    for (int i = 0; reads < 300; ++i) {
        failures += dev_add_device(DEV_TYPE_CONSOLE, 300 + i % 3, nullptr) != 0;
        failures += dev_set_event_state(DEV_CAN_HANDLE, i % 2) != 0;
        failures += dev_remove_device(300 + i % 3) != 0;
    }
    // The reader is stopped and joined before the checks, so it is not running when TearDown frees
    // the controller.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(badReads, 0);
}
