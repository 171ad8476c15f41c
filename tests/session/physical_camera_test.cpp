// The simulated camera as a physical one: its brightness follows the light and clips
// at the bit depth, its noise is the model's, the bad-pixel file's pixels are stuck,
// a miscalibrated scanner shows in the five-step phase, and the AGC closes its loop
// through the camera on a CAN instrument with an ND wheel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "camera_model.h"
#include "can_nodes_fixture.h"
#include "common/scoped_table.h"
#include "fgsim.h"
#include "light/agc_frames.h"
#include "light_model.h"
#include "qx/can_agc.h"
#include "sim_instrument.h"
#include "test_support.h"

namespace qx::test {
namespace {

constexpr double pi = 3.14159265358979323846;
using Pixels = std::vector<uint16_t>;

// One camera of the frame-grabber simulation, W x H at 12 bits, with the mode's
// extra SIM keys; the physics at its defaults unless the keys say otherwise.
class Camera {
  public:
    static constexpr int W = 160, H = 120, full = 4095;
    explicit Camera(const std::string &keys = "")
    {
        sim::fgsim::reset();
        write_file(dir_.file("ZoDer.ini"),
                   "[ACQDEVICE1]\nNAME=g\nGRAB DATA BUFFERS=8\n[ACQDEVICE1 INPUT1]\nNAME=c\n"
                   "[ACQDEVICE1 INPUT1 MODE1]\nNAME=m\nMAX USER WIDTH=160\n"
                   "MAX USER HEIGHT=120\nDATA RESOLUTION=12\nDATA RATE=25\n"
                   "SIM WAVELENGTH=0.6\n" +
                       keys);
        EXPECT_EQ(sim::fgsim::sim_InitDeviceMgr(dir_.file("ZoDer.ini").c_str()), 1);
        EXPECT_EQ(sim::fgsim::sim_SetCurrentAcqDevice(1), 1);
        EXPECT_EQ(sim::fgsim::sim_SetCurrentInputDevice(11), 1);
        EXPECT_EQ(sim::fgsim::sim_SetCurrentInputMode(111), 1);
        EXPECT_EQ(sim::fgsim::sim_OpenDevice(), 0);
    }
    ~Camera() { sim::fgsim::reset(); }
    std::vector<Pixels> grab(int n)
    {
        zd_start_request_t start{ZD_START_GRAB, 0, n, 0, 0, 0, 0, 0};
        EXPECT_EQ(sim::fgsim::sim_AcquireStart(&start), 1);
        std::vector<Pixels> frames;
        for (int i = 0; i < n; ++i)
            frames.push_back(read(ZD_READ_NUMBERED, i));
        return frames;
    }
    // The latest frame; live, each read is a new one.
    Pixels read(int type = ZD_READ_LATEST, int frame = 0)
    {
        Pixels p(W * H);
        zd_read_request_t r{};
        r.type = type;
        r.frame = frame;
        r.width = W;
        r.height = H;
        r.one = 1;
        r.destination = reinterpret_cast<uintptr_t>(p.data());
        EXPECT_EQ(sim::fgsim::sim_ReadDevice(&r), 1);
        return p;
    }
    void control(const std::string &line)
    {
        std::string why;
        ASSERT_TRUE(sim::fgsim::control(line, why)) << line << ": " << why;
    }
    const TempDir &dir() const { return dir_; }

  private:
    TempDir dir_;
};

double mean(const Pixels &p)
{
    return std::accumulate(p.begin(), p.end(), 0.0) / static_cast<double>(p.size());
}

TEST(PhysicalCamera, BrightnessRisesWithTheLightAndClipsAtTheBitDepth)
{
    Camera cam;
    double light = 0;
    sim::fgsim::set_light_source([&] { return light; });
    double last = -1000;
    for (double l : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        SCOPED_TRACE(l);
        light = l;
        const Pixels f = cam.grab(1)[0];
        EXPECT_GT(mean(f), last + 100) << "brighter with more light";
        last = mean(f);
        EXPECT_LT(*std::max_element(f.begin(), f.end()), Camera::full) << "nothing clips yet";
    }
    light = 4;
    const Pixels bright = cam.grab(1)[0];
    const auto clipped = std::count(bright.begin(), bright.end(), Camera::full);
    EXPECT_EQ(*std::max_element(bright.begin(), bright.end()), Camera::full);
    EXPECT_GT(clipped, static_cast<long>(bright.size() / 2)) << "most of the picture at full scale";
}

// The instrument's lamp follows a new level over a few frames, the same way at every
// change, and at once when it has no time constant.
TEST(PhysicalCamera, LampSettlesAfterAChange)
{
    sim::fgsim::Lamp lamp;
    const double settle = 0.16; // four frames at 25 a second
    EXPECT_EQ(lamp.output(1, 0, settle), 1) << "first seen, already burning";
    EXPECT_EQ(lamp.output(2, 1, settle), 1) << "the change starts now";
    EXPECT_NEAR(lamp.output(2, 1 + settle / 2, settle), 1.875, 1e-12) << "quickly at first";
    EXPECT_NEAR(lamp.output(2, 1 + settle * 0.9, settle), 1.999, 1e-12) << "easing in";
    EXPECT_EQ(lamp.output(2, 1 + settle, settle), 2) << "settled, exactly";
    EXPECT_EQ(lamp.output(1, 2, settle), 2);
    EXPECT_NEAR(lamp.output(3, 2 + settle / 2, settle), 1.125, 1e-12)
        << "a change while settling starts from where the lamp is";
    EXPECT_NEAR(lamp.output(3, 2 + settle, settle), 1.125 + (3 - 1.125) * 0.875, 1e-12);
    EXPECT_EQ(lamp.output(0.5, 5, 0), 0.5) << "no settling time";
}

// A flat field (no fringes) at three levels and in the dark: the variance over the
// frame is the model's shot, read and quantisation noise, within 4 per cent (the
// variance of 19200 pixels is known to 1 per cent).
TEST(PhysicalCamera, NoiseVarianceIsTheModels)
{
    struct Case {
        double bias;
        const char *command; // a camera command, or none
        double fullWell, readNoise, uniform;
    };
    const Case cases[] = {
        {0.0, "", 20000, 12, 0},
        {0.1, "", 20000, 12, 0},
        {0.5, "", 20000, 12, 0},
        {0.5, "noise full-well 5000", 5000, 12, 0},
        {0.2, "noise read 40", 20000, 40, 0},
        {0.3, "noise uniform 10", 20000, 12, 10}, // SIM NOISE: uniform, variance a^2 / 3
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bias) + " " + c.command);
        Camera cam("SIM MODULATION=0\nSIM BIAS=" + std::to_string(c.bias) + "\n");
        if (*c.command)
            cam.control(c.command);
        sim::fgsim::SensorParams p;
        p.bits = 12;
        p.fullWell = c.fullWell;
        p.readNoise = c.readNoise;
        const Pixels f = cam.grab(1)[0];
        const double m = mean(f);
        double var = 0;
        for (uint16_t v : f)
            var += (v - m) * (v - m);
        var /= static_cast<double>(f.size() - 1);
        const double ideal = c.bias * Camera::full;
        EXPECT_NEAR(m, ideal + p.dark * Camera::full, 0.5) << "the dark offset on the light";
        EXPECT_NEAR(var / (sim::fgsim::sensor_variance(p, ideal) + c.uniform * c.uniform / 3), 1, 0.04)
            << var;
    }
}

TEST(PhysicalCamera, NoiseIsReproducibleFrameByFrame)
{
    Camera a, b;
    const auto first = a.grab(3);
    Camera again;
    const auto second = again.grab(3);
    EXPECT_EQ(first, second) << "the same frames of a camera opened afresh";
    EXPECT_NE(first[0], first[2]) << "frames a fringe apart differ by their noise";
}

// The instrument's bad-pixel file lists dead or hot pixels: they read the dark
// offset or full scale in every frame, whatever the light.
// A pixel's noise depends on the frame and the pixel alone: a piece of a frame exposed
// by itself is that piece of the whole frame, and another frame's noise differs.
TEST(PhysicalCamera, PixelNoiseIsKeyedByFrameAndPixel)
{
    sim::fgsim::SensorParams p;
    p.bits = 12;
    const std::vector<float> flat(1000, 2000.0f);
    std::vector<uint16_t> whole(1000), piece(300), other(1000);
    sim::fgsim::SensorFrame(p, 7).expose(flat.data(), 0, whole.size(), whole.data());
    sim::fgsim::SensorFrame(p, 7).expose(flat.data(), 500, piece.size(), piece.data());
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + 500));
    sim::fgsim::SensorFrame(p, 8).expose(flat.data(), 0, other.size(), other.data());
    EXPECT_NE(whole, other);
    EXPECT_NE(std::count(whole.begin(), whole.end(), whole[0]), 1000) << "noisy, not constant";
    EXPECT_LT(std::count(whole.begin(), whole.end(), whole[0]), 200);
}

TEST(PhysicalCamera, BadPixelsOfTheFileAreStuckInEveryFrame)
{
    for (const bool hot : {false, true}) {
        SCOPED_TRACE(hot ? "hot" : "dead");
        TempDir dir;
        write_file(dir.file("bpix.dat"), std::string(hot ? "# kind: hot\n" : "# a comment\n") +
                                             "[ 0 0 160 120 25\n5 7\n80 60\n159 119\n");
        Camera cam("SIM BAD PIXEL FILE=" + dir.file("bpix.dat") + "\n");
        const int stuck = hot ? Camera::full : static_cast<int>(std::lround(0.01 * Camera::full));
        double light = 0.2;
        sim::fgsim::set_light_source([&] { return light; });
        for (int round = 0; round < 2; ++round, light = 0.9)
            for (const Pixels &f : cam.grab(5))
                for (auto [x, y] : {std::pair{5, 7}, {80, 60}, {159, 119}}) {
                    EXPECT_EQ(f[static_cast<std::size_t>(y * Camera::W + x)], stuck) << x << "," << y;
                    EXPECT_NE(f[static_cast<std::size_t>(y * Camera::W + x + (x < 159 ? -1 : -2))], stuck);
                }
        cam.control("physics 0");
        EXPECT_NE(cam.grab(1)[0][7 * Camera::W + 5], stuck) << "an ideal camera has no bad pixels";
    }
}

// Five frames a quarter fringe apart through a scanner whose steps are 10 per cent
// long: the five-step phase, against the surface, ripples at twice the fringes'
// frequency, and without the miscalibration it does not.  Noise, vibration, settling
// and nonlinearity are off so that only the step error shows.
TEST(PhysicalCamera, StepErrorRipplesAtTwiceTheFringeFrequency)
{
    constexpr int fringes = 5;
    auto ripple = [&](double percent) {
        Camera cam("SIM FRINGES X=" + std::to_string(fringes) + "\nSIM FRINGES Y=0\n");
        for (const char *c : {"noise full-well 1e12", "noise read 0", "scanner vibration 0 0",
                              "scanner settling 0", "scanner nonlinearity 0"})
            cam.control(c);
        cam.control("scanner step-error " + std::to_string(percent));
        sim::fgsim::set_grab_z_source([](long n) { return static_cast<double>(n) * 0.6 / 8; });
        const auto f = cam.grab(5);
        // The spectrum of the phase error along the middle row.
        std::vector<double> err(Camera::W);
        const int y = Camera::H / 2;
        for (int x = 0; x < Camera::W; ++x) {
            const auto at = static_cast<std::size_t>(y * Camera::W + x);
            const double i1 = f[0][at], i2 = f[1][at], i3 = f[2][at], i4 = f[3][at], i5 = f[4][at];
            // The formula gives the surface's phase plus pi (the frames' first step is 0).
            const double phase = std::atan2(2 * (i2 - i4), 2 * i3 - i1 - i5);
            err[static_cast<std::size_t>(x)] =
                std::remainder(phase - sim::fgsim::surface_phase(x, y) - pi, 2 * pi);
        }
        std::vector<double> amplitude(Camera::W / 2);
        for (std::size_t k = 1; k < amplitude.size(); ++k) {
            double re = 0, im = 0;
            for (int x = 0; x < Camera::W; ++x) {
                re += err[static_cast<std::size_t>(x)] *
                      std::cos(2 * pi * static_cast<double>(k) * x / Camera::W);
                im += err[static_cast<std::size_t>(x)] *
                      std::sin(2 * pi * static_cast<double>(k) * x / Camera::W);
            }
            amplitude[k] = 2 * std::hypot(re, im) / Camera::W;
        }
        return amplitude;
    };
    const auto miscalibrated = ripple(10), exact = ripple(0);
    const double at2f = miscalibrated[2 * fringes];
    // Hariharan's five steps leave (eps^2 / 4 ... ) a second-order ripple: at 10 per
    // cent some milliradians.
    EXPECT_GT(at2f, 0.003);
    for (std::size_t k = 1; k < miscalibrated.size(); ++k) {
        if (k != 2 * fringes) {
            EXPECT_LT(miscalibrated[k], at2f / 5) << "frequency " << k;
        }
    }
    EXPECT_LT(exact[2 * fringes], at2f / 10) << "no ripple from exact steps";
}

// The simulated instrument's light as its board holds it, through the lamp: half the
// range puts the brightest pixels at the LLC target, the whole range twice as high;
// a CAN LED node's level is written inverted.  And a camera in another process gets
// the light and the camera commands through the socket.
TEST(InstrumentLight, FollowsTheBoardsLevelThroughTheLamp)
{
    const double half = sim::light_irradiance(0.5, sim::SimModel::llcTarget);
    EXPECT_NEAR(half * 0.85, (sim::SimModel::llcTarget + 1) / 256.0, 1e-12);
    for (sim::SimFamily f : {sim::SimFamily::xrtv, sim::SimFamily::tvr, sim::SimFamily::jif,
                             sim::SimFamily::ftp, sim::SimFamily::can}) {
        SCOPED_TRACE(sim::family_name(f));
        sim::SimInstrument instrument({f, true, false});
        const int range = static_cast<int>(instrument.light_range());
        auto set_level = [&](int level) {
            if (f == sim::SimFamily::can) {
                const uint16_t bus = static_cast<uint16_t>(~level);
                ASSERT_EQ(cansim_set_object(CAN_NODE_ID_LED, 0x2001, 0, &bus, 2), 0);
            } else {
                instrument.board().with_state(
                    [&](sim::BoardState &b) { b.llcOutput = static_cast<uint16_t>(level); });
            }
        };
        set_level(range / 2);
        const double atHalf =
            sim::light_irradiance((range / 2) / static_cast<double>(range), sim::SimModel::llcTarget);
        EXPECT_NEAR(atHalf, half, half * 0.01);
        EXPECT_NEAR(instrument.light_output(), atHalf, 1e-9);
        set_level(range);
        EXPECT_NEAR(instrument.light_output(), atHalf, 1e-9) << "the lamp has not moved yet";
        platform::clock().sleep_for(std::chrono::milliseconds(40)); // a frame
        const double after = instrument.light_output();
        EXPECT_NEAR(after, atHalf + (2 * half - atHalf) * (1 - 0.75 * 0.75 * 0.75), 1e-9)
            << "a quarter of the way";
        platform::clock().sleep_for(std::chrono::seconds(2));
        EXPECT_NEAR(instrument.light_output(), 2 * half, half * 1e-3);
        if (f == sim::SimFamily::tvr) {
            // The board's own regulation: its target, whatever the level.
            instrument.board().with_state([](sim::BoardState &b) {
                b.llcMode = 1;
                b.llcModeValue = sim::SimModel::llcTarget;
            });
            platform::clock().sleep_for(std::chrono::seconds(2));
            (void)instrument.light_output();
            platform::clock().sleep_for(std::chrono::seconds(2));
            EXPECT_NEAR(instrument.light_output(), half, half * 1e-3) << "automatic mode";
        }
    }
}

// Asks a socket one line, as the camera in another process does.
std::string ask(const std::string &path, const std::string &request)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    std::string line;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0) {
        const std::string out = request + "\n";
        (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
    }
    ::close(fd);
    return line;
}

TEST(InstrumentLight, AnotherProcessAsksForTheLightAndTheCameraCommands)
{
    sim::SimInstrument instrument({sim::SimFamily::xrtv, true, true});
    std::string path;
    for (const auto &[name, value] : instrument.environment())
        if (name == "FGSIM_SCANNER")
            path = value;
    ASSERT_FALSE(path.empty());
    instrument.board().with_state([](sim::BoardState &b) { b.llcOutput = 1000; }); // a quarter of 4000
    EXPECT_NEAR(std::stod(ask(path, "light")), sim::light_irradiance(0.25, sim::SimModel::llcTarget), 1e-9);
    EXPECT_EQ(ask(path, "camera"), "");
    std::string reply;
    instrument.control("camera scanner vibration 5 37", reply);
    EXPECT_EQ(reply, "ok\n");
    instrument.control("camera noise read 40", reply = "");
    EXPECT_EQ(reply, "ok\n");
    instrument.control("camera noise loud", reply = "");
    EXPECT_EQ(reply.rfind("error: ", 0), 0u) << reply;
    EXPECT_EQ(ask(path, "camera"), "scanner vibration 5 37;noise read 40");
    EXPECT_EQ(ask(path, "frame x"), "") << "not a request: the connection closes";
}

// The AGC of a CAN instrument with an ND wheel, closed through the camera: the lamp
// burns at full and the wheel dims it.  From a wheel far off its place (clear: the
// picture clips; nearly closed: nearly dark) the AGC brings the picture's brightest
// pixels into its dead band around the calibration's target and stays there.
class AgcClosedLoop : public CanNodesTest {
  protected:
    void SetUp() override
    {
        CanNodesTest::SetUp();
        camera_ = std::make_unique<Camera>();
        sim::fgsim::set_light_source([] { return sim::can_light_irradiance(4000, 150); });
        zd_start_request_t live{ZD_START_LIVE, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(sim::fgsim::sim_AcquireStart(&live), 1);
        self = this;
        light::AgcFrameSource fs = light::agc_frame_source();
        fs.view = [](sys_info_t *, light::AgcView *v) {
            *v = {Camera::W, Camera::H, 1, 12, true, 25};
            return 0;
        };
        fs.copy_fb = [](sys_info_t *, void *buffer, std::size_t size) {
            const Pixels p = self->camera_->read();
            std::memcpy(buffer, p.data(), std::min(size, p.size() * 2));
            std::lock_guard l(self->m_);
            self->levels_.push_back(nd_level());
            self->cv_.notify_all();
            return 0;
        };
        frames_.emplace(fs);
        clock_.set_real_grace(std::chrono::milliseconds(1));
        si().useNode[SB_NODE_FOCUS_NDW] = 1;
        si().llcTarget = 150;
        si().llcRange[1] = 65535;
        si().avViewFlag = 1;
        ASSERT_EQ(can_agc_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(can_agc_free(), 0);
        frames_.reset();
        camera_.reset();
        self = nullptr;
        CanNodesTest::TearDown();
    }
    static int nd_level()
    {
        uint8_t raw[2] = {};
        cansim_get_object(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0, raw, 2);
        return 0xFFFF & ~(raw[0] | raw[1] << 8);
    }
    bool frames(std::size_t n)
    {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] { return levels_.size() >= n; });
    }
    // The frames taken until the wheel last moved.
    std::size_t frames_to_settle()
    {
        std::lock_guard l(m_);
        std::size_t n = levels_.size();
        while (n > 1 && levels_[n - 2] == levels_.back())
            --n;
        return n;
    }
    // The AGC's measure of a frame: the level below which fewer than 100 pixels lie,
    // counted from the top, as a fraction of full scale.
    static double top_level(Pixels p)
    {
        std::sort(p.begin(), p.end());
        return (p[p.size() - 100] + 1) / 4096.0;
    }

    static inline AgcClosedLoop *self = nullptr;
    std::unique_ptr<Camera> camera_;
    std::optional<ScopedTable<light::AgcFrameSource, &light::agc_frame_source>> frames_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> levels_;
};

TEST_F(AgcClosedLoop, BringsTheLevelIntoTheDeadBandFromFarOff)
{
    for (const int start : {0, 64000}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(can_write_ndw_llcLevel(&si(), start, 1), 0);
        levels_.clear();
        const double before = top_level(camera_->read());
        EXPECT_GT(std::fabs(before - 151 / 256.0), 0.3) << "far off the target";
        ASSERT_EQ(can_agc_start(&si(), 1), 0);
        ASSERT_TRUE(frames(600));
        ASSERT_EQ(can_agc_stop(&si()), 0);
        const double after = top_level(camera_->read());
        const std::size_t settled = frames_to_settle();
        std::printf("AGC from ND level %d: %.3f of full scale -> %.3f after %zu frames (ND level %d)\n",
                    start, before, after, settled, nd_level());
        RecordProperty("frames_to_settle_from_" + std::to_string(start), static_cast<int>(settled));
        EXPECT_LE(std::fabs(after - 151 / 256.0), 1.0 / 32 + 0.01)
            << "in the dead band (and the noise's width)";
        EXPECT_LT(settled, 500u) << "settled well before the end";
    }
}

} // namespace
} // namespace qx::test
