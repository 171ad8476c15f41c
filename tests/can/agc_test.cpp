// Automatic gain control and the sleep-mode watch against the simulated bus.  The AGC
// sees a synthetic scene whose brightness follows the simulated ND wheel, so the loop
// runs closed and deterministic on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "can_nodes_fixture.h"
#include "devices/can/can_events.h"
#include "devices/can/can_sync.h"
#include "light/agc_frames.h"
#include "qx/can_agc.h"
#include "qx/serial.h"

namespace {

using namespace qx::test;
using namespace std::chrono_literals;

// The scene: every pixel shows 255 - (ND level >> 8), the wheel dimming as its level
// rises.  Each frame records the level it was taken at.
struct Scene {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> levels;       // ND level per frame delivered
    int failWith = 0;              // every frame fails with this code
    std::atomic<bool> hold{false}; // frames wait until this is cleared
    int held = 0;                  // frame calls that have waited
    int lostEvery = 0;             // every n-th frame is lost
    // From the freezeAt-th frame on the simulated time stands still (a busy party).
    std::size_t freezeAt = 0;
    std::unique_ptr<qx::platform::BusyParty> freeze;
    qx::light::AgcView view{16, 16, 1, 8, true, 0};
    int views = 0;
};
Scene *scene = nullptr;

int nd_level()
{
    uint8_t raw[2] = {};
    cansim_get_object(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0, raw, 2);
    return 0xFFFF & ~(raw[0] | raw[1] << 8);
}

int scene_frame(sys_info_t *, void *buffer, std::size_t size)
{
    std::unique_lock l(scene->m);
    if (scene->hold) {
        ++scene->held;
        scene->cv.notify_all();
        // Held by the test: the thread waits for it, as for a device.
        const std::function<bool()> released = [] { return !scene->hold; };
        qx::platform::ClockWait wait(released, -1);
        scene->cv.wait(l, released);
    }
    if (scene->failWith != 0)
        return scene->failWith;
    const int level = nd_level();
    scene->levels.push_back(level);
    if (scene->freezeAt != 0 && scene->levels.size() == scene->freezeAt)
        scene->freeze = std::make_unique<qx::platform::BusyParty>();
    scene->cv.notify_all();
    if (scene->lostEvery && scene->levels.size() % static_cast<std::size_t>(scene->lostEvery) == 0)
        return ERR_LOST_FRAME;
    std::memset(buffer, 255 - (level >> 8), size);
    return 0;
}

class Agc : public CanNodesTest {
  protected:
    void SetUp() override
    {
        CanNodesTest::SetUp();
        scene = &scene_;
        auto &fs = qx::light::agc_frame_source();
        saved_ = fs;
        fs.view = [](sys_info_t *, qx::light::AgcView *v) {
            std::lock_guard l(scene->m);
            ++scene->views;
            *v = scene->view;
            return 0;
        };
        fs.copy_fb = scene_frame;
        fs.grab_frames = [](sys_info_t *, int) { return scene->failWith; };
        fs.copy_frame = [](sys_info_t *si, int, void *b, std::size_t n) { return scene_frame(si, b, n); };
        clock_.set_real_grace(1ms);
        si().useNode[SB_NODE_FOCUS_NDW] = 1;
        si().llcTarget = 127;
        si().llcRange[1] = 65535;
        si().avViewFlag = 1; // the view, where the AGC works
        ASSERT_EQ(can_agc_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(can_agc_free(), 0);
        qx::light::agc_frame_source() = saved_;
        scene = nullptr;
        CanNodesTest::TearDown();
    }
    void set_level(int level) { ASSERT_EQ(can_write_ndw_llcLevel(&si(), level, 1), 0); }
    // Waits (real time, as a guard only) until the scene has delivered n frames.
    bool frames(std::size_t n)
    {
        std::unique_lock l(scene_.m);
        return scene_.cv.wait_for(l, 20s, [&] { return scene_.levels.size() >= n; });
    }
    // Waits until the thread has ended on its own.
    static bool ended()
    {
        for (int i = 0; i < 20000 && can_agc_running(); ++i)
            std::this_thread::sleep_for(1ms);
        return !can_agc_running();
    }
    Scene scene_;
    qx::light::AgcFrameSource saved_;
};

TEST_F(Agc, ConvergesIntoTheDeadBandAndStaysThere)
{
    set_level(0); // far too bright
    ASSERT_EQ(can_agc_start(&si(), 1), 0);
    EXPECT_EQ(can_agc_mode(), 1);
    EXPECT_TRUE(can_agc_running());
    ASSERT_TRUE(frames(200));
    ASSERT_EQ(can_agc_stop(&si()), 0);
    EXPECT_EQ(can_agc_mode(), 0);
    EXPECT_FALSE(can_agc_running());
    const int level = nd_level();
    const int bin = 255 - (level >> 8);
    EXPECT_LE(std::abs((bin + 1) / 256.0 - 128 / 256.0), 1.0 / 32) << "bin " << bin;
    EXPECT_EQ(si().llcLevel[0], level) << "the wheel's level becomes the current light level";
    // Once in the dead band the wheel stays put.
    std::vector<int> last(scene_.levels.end() - 20, scene_.levels.end());
    EXPECT_EQ(std::count(last.begin(), last.end(), last.front()), 20);
}

TEST_F(Agc, FirstAdjustment)
{
    // Level bin 200 with target 127: e = 201/256 - 128/256, P = D = 3000 e.
    set_level((255 - 200) << 8);
    ASSERT_EQ(can_agc_start(&si(), 2), 0);
    ASSERT_TRUE(frames(2));
    ASSERT_EQ(can_agc_stop_thread(), 0);
    const double e = 201 / 256.0 - 128 / 256.0;
    EXPECT_EQ(scene_.levels[1], static_cast<int>(((255 - 200) << 8) + 6000 * e));
}

TEST_F(Agc, DeadBandMovesNothing)
{
    set_level((255 - 127) << 8);
    const auto before = transfers();
    ASSERT_EQ(can_agc_start(&si(), 1), 0);
    ASSERT_TRUE(frames(10));
    ASSERT_EQ(can_agc_stop_thread(), 0);
    EXPECT_EQ(std::count(scene_.levels.begin(), scene_.levels.end(), (255 - 127) << 8),
              static_cast<long>(scene_.levels.size()));
    EXPECT_EQ(transfers() - before, 1u) << "only the first level read";
}

TEST_F(Agc, TenFailuresEndTheThreadWithModeZero)
{
    // A lost frame asks for a skip and counts as a failure like any other.
    for (int code : {ERR_HW_FAIL, ERR_LOST_FRAME})
        for (bool live : {true, false}) {
            SCOPED_TRACE(std::to_string(code) + (live ? " live" : " grab"));
            scene_.view.live = live;
            scene_.failWith = code;
            CapturedMessages m;
            ASSERT_EQ(can_agc_start_thread(&si()), 0);
            ASSERT_TRUE(ended());
            EXPECT_EQ(can_agc_mode(), 0);
            const std::string what =
                std::string(live ? "Error copying frame: " : "Error grabbing frame: ") + u_error_name(code);
            std::size_t n = 0;
            for (auto p = m.text().find(what); p != std::string::npos; p = m.text().find(what, p + 1))
                ++n;
            EXPECT_EQ(n, 10u);
            can_agc_init();
        }
}

TEST_F(Agc, BadViewEndsBeforeAllocating)
{
    for (auto v : {qx::light::AgcView{16, 16, 0, 8, true, 0}, qx::light::AgcView{16, 16, 1, 17, true, 0},
                   qx::light::AgcView{16, 16, 1, 0, true, 0}}) {
        scene_.view = v;
        CapturedMessages m;
        ASSERT_EQ(can_agc_start(&si(), 1), 0);
        ASSERT_TRUE(ended());
        EXPECT_EQ(can_agc_mode(), 0);
        EXPECT_TRUE(scene_.levels.empty());
        EXPECT_NE(m.text().find("invalid view"), std::string::npos);
    }
}

TEST_F(Agc, StopEndsEveryWait)
{
    struct Case {
        const char *what;
        int level;
        int lostEvery;
        double frameRate;
    };
    const Case cases[] = {
        {"dead band", (255 - 127) << 8, 0, 0},
        {"light wait", 0, 0, 0},
        {"skip wait", (255 - 127) << 8, 2, 0.25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set_level(c.level);
        scene_.levels.clear();
        scene_.lostEvery = c.lostEvery;
        scene_.view.frameRate = c.frameRate;
        // The time stands still from the frame before the wait: a wait that the stop
        // did not end would hold the stop until its 5 s passed.
        scene_.freezeAt = 1 + static_cast<std::size_t>(c.lostEvery);
        ASSERT_EQ(can_agc_start(&si(), 1), 0);
        ASSERT_TRUE(frames(scene_.freezeAt)); // the wait begins with the time frozen
        const long long before = qx::platform::now_ms();
        ASSERT_EQ(can_agc_stop_thread(), 0);
        EXPECT_LT(qx::platform::now_ms() - before, 100) << "the wait did not run out";
        scene_.freeze.reset();
        scene_.freezeAt = 0;
        can_agc_init();
    }
}

// Without can_agc_init there is no stop event: the thread still starts and reports
// it, and ends with the mode cleared.
TEST_F(Agc, StartWithoutStopEventLetsTheThreadReport)
{
    ASSERT_EQ(can_agc_free(), 0);
    CapturedMessages m;
    EXPECT_EQ(can_agc_start_thread(&si()), 0);
    ASSERT_TRUE(ended());
    EXPECT_NE(m.text().find("can_agc_thread: can_agc_stop_event = NULL\n"), std::string::npos) << m.text();
    EXPECT_EQ(can_agc_mode(), 0);
    ASSERT_EQ(can_agc_init(), 0);
}

// A thread that did not stop in time is still ending: no second thread starts beside
// it until it has ended.
TEST_F(Agc, StartWhileTheLastThreadIsStillEndingIsRefused)
{
    set_level((255 - 127) << 8);
    {
        std::lock_guard l(scene_.m);
        scene_.hold = true;
    }
    ASSERT_EQ(can_agc_start(&si(), 1), 0);
    {
        std::unique_lock l(scene_.m);
        ASSERT_TRUE(scene_.cv.wait_for(l, 20s, [&] { return scene_.held > 0; }));
    }
    CapturedMessages m;
    EXPECT_EQ(can_agc_stop_thread(), ERR_INTERNAL_QX);
    EXPECT_NE(m.text().find("can_agc_stop_thread: failed to stop thread within 5 sec\n"), std::string::npos)
        << m.text();
    m.clear();
    EXPECT_EQ(can_agc_start_thread(&si()), ERR_INTERNAL_QX);
    EXPECT_NE(m.text().find("can_agc_start_thread: Failed to create AGC thread\n"), std::string::npos)
        << m.text();
    {
        std::lock_guard l(scene_.m);
        scene_.hold = false;
        scene_.cv.notify_all();
    }
    ASSERT_TRUE(ended());
    EXPECT_EQ(can_agc_start_thread(&si()), 0) << "the ended thread is joined and a new one starts";
    ASSERT_EQ(can_agc_stop_thread(), 0);
}

TEST_F(Agc, StartWhileRunningChangesOnlyTheMode)
{
    set_level((255 - 127) << 8);
    ASSERT_EQ(can_agc_start(&si(), 1), 0);
    ASSERT_TRUE(frames(2));
    const int views = scene_.views;
    ASSERT_EQ(can_agc_start(&si(), 2), 0);
    EXPECT_EQ(can_agc_mode(), 2);
    EXPECT_EQ(scene_.views, views) << "no new thread";
    EXPECT_EQ(can_agc_start(&si(), 0), ERR_INVALID_PARAM);
}

TEST_F(Agc, HoldAndRelease)
{
    set_level((255 - 127) << 8);
    ASSERT_EQ(can_agc_start(&si(), 2), 0);
    ASSERT_EQ(can_agc_hold(&si(), 1), 0);
    EXPECT_FALSE(can_agc_running());
    EXPECT_EQ(can_agc_mode(), 0);
    ASSERT_EQ(can_agc_hold(&si(), 1), 0);
    EXPECT_EQ(can_agc_hold_count(), 2);
    ASSERT_EQ(can_agc_hold(&si(), 0), 0);
    EXPECT_FALSE(can_agc_running()) << "still held once";
    ASSERT_EQ(can_agc_hold(&si(), 0), 0);
    EXPECT_TRUE(can_agc_running());
    EXPECT_EQ(can_agc_mode(), 2);
    ASSERT_EQ(can_agc_hold(&si(), 0), 0);
    EXPECT_EQ(can_agc_hold_count(), 0) << "never below zero";
    // While held a start only remembers its mode.
    ASSERT_EQ(can_agc_hold(&si(), 1), 0);
    ASSERT_EQ(can_agc_start(&si(), 1), 0);
    EXPECT_FALSE(can_agc_running());
    ASSERT_EQ(can_agc_hold(&si(), 0), 0);
    EXPECT_EQ(can_agc_mode(), 1);
}

TEST_F(Agc, AlignModeAndOtherSystems)
{
    uint8_t state = 0;
    si().avViewFlag = 0;
    ASSERT_EQ(can_read_av_state(&si(), &state), 0);
    EXPECT_EQ(state, 1) << "view flag clear: align mode";
    ASSERT_EQ(can_agc_start(&si(), 1), 0);
    EXPECT_FALSE(can_agc_running()) << "no AGC in align mode";
    si().avViewFlag = 1;
    ASSERT_EQ(can_read_av_state(&si(), &state), 0);
    EXPECT_EQ(state, 0);
    scene_.view.live = false;
    ASSERT_EQ(can_agc_start(&si(), 1), 0);
    EXPECT_FALSE(can_agc_running()) << "the camera is not live";

    si().useNode[SB_NODE_FOCUS_NDW] = 0;
    CapturedMessages m;
    ASSERT_EQ(can_agc_start(&si(), 1), 0);
    EXPECT_NE(m.text().find("can_agc_start: CAN AGC is not applicable\n"), std::string::npos);
    si().sysType = SB_SYS_LYRA60;
    ASSERT_EQ(can_read_av_state(&si(), &state), 0);
    EXPECT_EQ(state, 255);
}

TEST_F(Agc, LightLevelOnTheCanCarriers)
{
    ASSERT_EQ(ac_llc_set_level(&si(), 0x1234), 0);
    EXPECT_EQ(object(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0), (std::vector<uint8_t>{0xCB, 0xED}));
    int level = 0;
    ASSERT_EQ(ac_llc_read_level(&si(), &level), 0);
    EXPECT_EQ(level, 0x1234);
    // Automatic control runs the AGC; a level set by hand stops it.
    set_level((255 - 127) << 8);
    ASSERT_EQ(ac_llc_mode(&si(), 2), 0);
    EXPECT_TRUE(can_agc_running());
    int mode = 0;
    ASSERT_EQ(ac_llc_read_mode(&si(), &level, &mode), 0);
    EXPECT_EQ(mode, 2);
    // The mode of an ND-wheel system is the AGC's, whether the wheel is in use or not.
    const uint8_t wheel = si().useNode[SB_NODE_FOCUS_NDW];
    si().useNode[SB_NODE_FOCUS_NDW] = 0;
    mode = 0;
    ASSERT_EQ(ac_llc_read_mode(&si(), &level, &mode), 0);
    EXPECT_EQ(mode, 2);
    si().useNode[SB_NODE_FOCUS_NDW] = wheel;
    ASSERT_EQ(ac_llc_set_level(&si(), 0x2000), 0);
    EXPECT_FALSE(can_agc_running());
    EXPECT_EQ(si().llcMode[0], 0);

    si().useNode[SB_NODE_FOCUS_NDW] = 0;
    const auto before = transfers();
    ASSERT_EQ(ac_llc_set_level(&si(), 0x100), 0) << "no ND wheel: nothing to drive";
    EXPECT_EQ(transfers(), before);

    use("lyra", SB_SYS_LYRA60);
    si().llcRange[1] = 4095;
    ASSERT_EQ(ac_llc_set_level(&si(), 0x00F0), 0);
    EXPECT_EQ(object(CAN_NODE_ID_LED, 0x2001, 0), (std::vector<uint8_t>{0x0F, 0xFF}));
    EXPECT_EQ(ac_llc_mode(&si(), 1), 0);
    EXPECT_EQ(si().llcMode[0], 0) << "no automatic control on LYRA";
}

class SleepMode : public CanNodesTest {
  protected:
    void SetUp() override
    {
        CanNodesTest::SetUp();
        si().sleepTimeout = 600;
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_sleep_mode(), 0);
        CanNodesTest::TearDown();
    }
    // Waits (real time, as a guard) for the next sleep event and returns the virtual
    // time it was taken at, or -1.
    long long next_sleep_event()
    {
        for (int i = 0; i < 20000; ++i) {
            can_pdo_event_t e{};
            if (can_get_pdo_event(&e) == 0) {
                EXPECT_EQ(e.code, CAN_EVT_SLEEP);
                return qx::platform::now_ms();
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }
};

TEST_F(SleepMode, SleepEventsAfterTheIdleTimeThenEverySecond)
{
    clock_.set_real_grace(1ms);
    const long long start = qx::platform::now_ms();
    ASSERT_EQ(start_sleep_mode(&si()), 0);
    EXPECT_TRUE(can_sleep_mode_running());
    ASSERT_EQ(start_sleep_mode(&si()), 0) << "already running";
    const long long first = next_sleep_event();
    ASSERT_GE(first, 0);
    EXPECT_GE(first - start, 600000);
    const long long second = next_sleep_event();
    EXPECT_GE(second - start, 601000) << "the next one a second later";
    // Asleep: no more events; awake: the idle time starts again.
    ASSERT_EQ(can_sleep_mode_asleep(), 0);
    ASSERT_EQ(stop_sleep_mode(), 0);
    EXPECT_FALSE(can_sleep_mode_running());
    qx::can::clear_event_queues();
    const long long again = qx::platform::now_ms();
    ASSERT_EQ(start_sleep_mode(&si()), 0);
    const long long third = next_sleep_event();
    EXPECT_GE(third - again, 600000);
    ASSERT_EQ(can_sleep_mode_asleep(), 0);
    ASSERT_EQ(can_sleep_mode_awake(), 0);
}

TEST_F(SleepMode, ActivityStartsTheIdleTimeAgain)
{
    const long long start = qx::platform::now_ms();
    {
        qx::platform::BusyParty hold; // no idle time passes but the test's own
        ASSERT_EQ(start_sleep_mode(&si()), 0);
        clock_.advance(400s);
        uint8_t status = 0;
        ASSERT_EQ(can_read_ndw_status(&si(), &status), 0); // a transfer that counts as activity
    }
    const long long first = next_sleep_event();
    ASSERT_GE(first, 0);
    EXPECT_GE(first - start, 1000000) << "600 s after the activity at 400 s";
}

TEST_F(SleepMode, StopBeforeTheFirstWaitIsNotLost)
{
    qx::platform::BusyParty hold; // the idle time never passes
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(start_sleep_mode(&si()), 0);
        ASSERT_EQ(stop_sleep_mode(), 0);
        EXPECT_FALSE(can_sleep_mode_running());
    }
    can_pdo_event_t e{};
    EXPECT_EQ(can_get_pdo_event(&e), ERR_NO_DATA);
}

} // namespace
