// The GigE Vision frame-grabber library driven by the acquisition manager, against
// the fake camera program: a peer that qx did not write.  The fake camera sends a
// diagonal ramp, pixel (x, y) = (x + y + k) mod 255 in Mono8, with k one more in
// each frame it sends.
#include <arv.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/acq_internal.h"
#include "acquisition/zoder_library.h"
#include "common/directories.h"
#include "fake_camera.h"
#include "platform/clock.h"
#include "qx/qx.h"
#include "test_support.h"

namespace qx::test {
namespace {

const char cal_text[] = "# Kelm System Calibration File\nArdenTVR              11  05  4711\n"
                        "Version               GigE  2  NOTNEEDED\nCamera Type           CUSTOM\n"
                        "Light HeNe            0.632800\n";

// One camera at 127.0.0.1; mode sections from the given lines (none: the camera's formats).
std::string ini_text(const std::vector<std::string> &modes, const std::string &device_extra = "")
{
    std::string t = "[ACQDEVICE1]\nNAME=GigE camera\nADDRESS=127.0.0.1\nINTERFACE=127.0.0.1\n"
                    "GRAB DATA BUFFERS=6\n" +
                    device_extra + "[ACQDEVICE1 INPUT1]\nPIXEL SIZE=7.4\n";
    for (std::size_t i = 0; i < modes.size(); ++i)
        t += "[ACQDEVICE1 INPUT1 MODE" + std::to_string(i + 1) + "]\n" + modes[i];
    return t;
}

const std::string small_mono8 = "PIXEL FORMAT=Mono8\nWIDTH=96\nHEIGHT=40\n";

// The library itself, for what the manager does not show (its error number and text).
struct Library {
    void *handle = dlopen(QX_GIGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    template <class F> F fn(const char *name) { return reinterpret_cast<F>(dlsym(handle, name)); }
    int init(const char *ini) { return fn<int (*)(const char *)>("InitDeviceMgr")(ini); }
    void free() { fn<void (*)()>("FreeDeviceResources")(); }
    int error() { return fn<int (*)()>("GetLastAcqError")(); }
    std::string text() { return fn<const char *(*)()>("GetLastAcqErrorText")(); }
};

// The acquisition set-up: the library linked into a scratch folder that stands for
// the system folder, with the INI file, the calibration and the lock file there.
class GigeTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!FakeCamera::available())
            GTEST_SKIP() << "arv-fake-gv-camera-0.8 is not installed (apt-get install aravis-tools)";
        set_env("SystemRoot", dir.path().string());
        set_env("QX_LOCK_DIR", dir.path().string());
        set_env("QX_CONFIG_DIR", dir.path().string());
        set_env("PULSARRES", std::nullopt);
        std::filesystem::create_symlink(QX_GIGE_LIBRARY, dir.path() / "libZoDer.so");
        acquisition::set_library_dir(dir.path().string());
        common::reset_directories();
        cal = dir.file("gige.cal");
        write_file(cal, cal_text);
    }
    void TearDown() override
    {
        acq_mgrclose(&sysInfo[0]); // while the camera still answers
        camera.reset();
        sb_resetCal(&sysInfo[0]);
        acquisition::set_library_dir("");
        for (auto &[name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        common::reset_directories();
    }
    void set_env(const char *name, const std::optional<std::string> &value)
    {
        if (!saved_.count(name)) {
            const char *old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    int start(const std::string &ini)
    {
        write_file(dir.file("ZoDer.ini"), ini);
        return acq_mgrinit(0, cal.c_str(), nullptr);
    }
    sys_info_t &record() { return sysInfo[0]; }
    // Starts the fake camera for the rest of the test.
    bool start_camera(const std::vector<std::string> &extra = {})
    {
        camera = std::make_unique<FakeCamera>(extra);
        return camera->started();
    }

    std::unique_ptr<FakeCamera> camera;
    TempDir dir;
    std::string cal;
    CapturedMessages messages;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A host buffer with guard bytes after the area.
struct HostBuffer {
    HostBuffer(int x, int y, int w, int h, int bytes)
        : bytes_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(bytes)),
          data(bytes_ + guard, 0xEE)
    {
        desc.x = static_cast<uint16_t>(x);
        desc.y = static_cast<uint16_t>(y);
        desc.width = static_cast<uint16_t>(w);
        desc.height = static_cast<uint16_t>(h);
        desc.data = data.data();
        desc.copyCount = 0;
    }
    bool guard_intact() const
    {
        for (std::size_t i = bytes_; i < data.size(); ++i)
            if (data[i] != 0xEE)
                return false;
        return true;
    }
    static constexpr std::size_t guard = 64;
    std::size_t bytes_;
    std::vector<uint8_t> data;
    pl_frame_buffer_t desc{};
};

// The number of pixels of the area that are not (x + y + k) mod 255, k taken from
// the area's first pixel; k is returned.
int ramp_faults(const HostBuffer &b, int *k)
{
    const int x0 = b.desc.x, y0 = b.desc.y;
    *k = ((b.data[0] - x0 - y0) % 255 + 255) % 255;
    int faults = 0;
    for (int y = 0; y < b.desc.height; ++y)
        for (int x = 0; x < b.desc.width; ++x)
            if (b.data[static_cast<std::size_t>(y) * b.desc.width + static_cast<std::size_t>(x)] !=
                (x0 + x + y0 + y + *k) % 255)
                ++faults;
    return faults;
}

// What the camera reports, read through Aravis before qx takes it.
struct CameraFacts {
    double rate = 0, exposure = 0;
    int sensorW = 0, sensorH = 0;
};
CameraFacts read_camera()
{
    CameraFacts f;
    GInetAddress *a = g_inet_address_new_from_string("127.0.0.1");
    GError *err = nullptr;
    ArvDevice *d = arv_gv_device_new(a, a, &err);
    g_object_unref(a);
    EXPECT_NE(d, nullptr) << (err ? err->message : "");
    g_clear_error(&err);
    if (!d)
        return f;
    ArvCamera *c = arv_camera_new_with_device(d, nullptr);
    f.rate = arv_camera_get_frame_rate(c, nullptr);
    f.exposure = arv_camera_get_exposure_time(c, nullptr);
    arv_camera_get_sensor_size(c, &f.sensorW, &f.sensorH, nullptr);
    g_object_unref(c);
    g_object_unref(d);
    return f;
}

TEST_F(GigeTest, StartUpFillsTheRecordWithWhatTheCameraReports)
{
    ASSERT_TRUE(start_camera());
    const CameraFacts facts = read_camera();
    ASSERT_GT(facts.rate, 0);
    // No mode sections: a mode for every format the camera offers that qx takes.
    ASSERT_EQ(start(ini_text({})), 0) << messages.text();
    const sb_acq_info_t &a = record().acq;
    EXPECT_TRUE(record().acqReady);
    EXPECT_EQ(a.numAcqDevices, 1);
    EXPECT_EQ(a.numCameras, 1);
    ASSERT_EQ(a.numPrimaryModes, 2); // the fake camera's Mono8 and Mono16
    const int bits[] = {8, 16};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.modes[i].width, facts.sensorW);
        EXPECT_EQ(a.modes[i].height, facts.sensorH);
        EXPECT_EQ(a.modes[i].bitsPerPixel, bits[i]);
        EXPECT_EQ(a.modes[i].bytesPerPixel, bits[i] / 8);
        EXPECT_DOUBLE_EQ(a.modes[i].dataRate, facts.rate);
        EXPECT_EQ(a.modes[i].integrationPeriod, static_cast<int>(facts.exposure / 1000));
    }
    EXPECT_EQ(a.grabDataBuffers, 6);
    EXPECT_NE(messages.text().find("Num primary camera modes   = 2\n"), std::string::npos);
}

TEST_F(GigeTest, ModeSectionsSetSizeRateAndExposureOnTheCamera)
{
    ASSERT_TRUE(start_camera());
    ASSERT_EQ(start(ini_text({"PIXEL FORMAT=Mono16\nWIDTH=200\nHEIGHT=100\nDATA RATE=40\nEXPOSURE=5000\n"})),
              0)
        << messages.text();
    const sb_acq_mode_t &m = record().acq.modes[0];
    EXPECT_EQ(m.width, 200);
    EXPECT_EQ(m.height, 100);
    EXPECT_EQ(m.bitsPerPixel, 16);
    EXPECT_EQ(m.bytesPerPixel, 2);
    EXPECT_DOUBLE_EQ(m.dataRate, 40);
    EXPECT_EQ(m.integrationPeriod, 5);
    // The camera itself was set, as a look through Aravis after qx let it go shows.
    acq_mgrclose(&record());
    const CameraFacts facts = read_camera();
    EXPECT_DOUBLE_EQ(facts.rate, 40);
    EXPECT_DOUBLE_EQ(facts.exposure, 5000);
}

// A binned mode: the view is the mode's size over the binning, the camera bins, and
// the frames are of the binned size.
TEST_F(GigeTest, ABinnedModeGrabsFramesOfTheBinnedSize)
{
    ASSERT_TRUE(start_camera());
    ASSERT_EQ(start(ini_text({"PIXEL FORMAT=Mono8\nBINNING=2\nWIDTH=192\nHEIGHT=80\n"})), 0)
        << messages.text();
    EXPECT_EQ(record().acq.modes[0].width, 96);
    EXPECT_EQ(record().acq.modes[0].height, 40);
    EXPECT_EQ(record().acq.measView.width, 96);
    ASSERT_EQ(pl_grab_frames(&record(), 2, 0), 0) << messages.text();
    HostBuffer b(0, 0, 96, 40, 1);
    ASSERT_EQ(pl_copy_frame(&record(), &b.desc, 1, 5.0), 0) << messages.text();
    int k = 0;
    EXPECT_EQ(ramp_faults(b, &k), 0);
    EXPECT_TRUE(b.guard_intact());
    acq_mgrclose(&record());
    GInetAddress *a = g_inet_address_new_from_string("127.0.0.1");
    ArvDevice *d = arv_gv_device_new(a, a, nullptr);
    g_object_unref(a);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(arv_device_get_integer_feature_value(d, "BinningHorizontal", nullptr), 2);
    EXPECT_EQ(arv_device_get_integer_feature_value(d, "Width", nullptr), 96);
    g_object_unref(d);
}

TEST_F(GigeTest, GrabbedFramesCarryTheRampInOrderIntoTheHostBuffer)
{
    ASSERT_TRUE(start_camera());
    ASSERT_EQ(start(ini_text({small_mono8})), 0) << messages.text();
    const int frames = 12; // twice the ring: read as they come, none is overwritten
    ASSERT_EQ(pl_grab_frames(&record(), frames, 0), 0) << messages.text();
    std::optional<int> k0;
    for (int n = 0; n < frames; ++n) {
        SCOPED_TRACE(n);
        HostBuffer b(0, 0, 96, 40, 1);
        ASSERT_EQ(pl_copy_frame(&record(), &b.desc, n, 5.0), 0) << messages.text();
        int k = 0;
        EXPECT_EQ(ramp_faults(b, &k), 0);
        if (!k0)
            k0 = k;
        EXPECT_EQ(k, (*k0 + n) % 255) << "frames out of order or skipped";
        EXPECT_TRUE(b.guard_intact());
    }
    // An area inside the frame lands at the start of the host buffer, row after row.
    HostBuffer area(10, 5, 20, 7, 1);
    ASSERT_EQ(pl_copy_frame(&record(), &area.desc, frames - 1, 5.0), 0);
    int k = 0;
    EXPECT_EQ(ramp_faults(area, &k), 0);
    EXPECT_EQ(k, (*k0 + frames - 1) % 255);
    EXPECT_TRUE(area.guard_intact());
    // The latest frame of the grab is its last.
    HostBuffer latest(0, 0, 96, 40, 1);
    ASSERT_EQ(pl_copy_frame(&record(), &latest.desc, -1, 5.0), 0);
    EXPECT_EQ(ramp_faults(latest, &k), 0);
    EXPECT_EQ(k, (*k0 + frames - 1) % 255);
    // Beyond the grab, and an area outside the frame, are refused.
    EXPECT_NE(pl_copy_frame(&record(), &latest.desc, frames, 1.0), 0);
    HostBuffer outside(90, 0, 10, 4, 1);
    EXPECT_NE(pl_copy_frame(&record(), &outside.desc, 0, 1.0), 0);
    EXPECT_TRUE(outside.guard_intact());
    EXPECT_EQ(outside.data[0], 0xEE);
}

// The measurement frame skip reaches the library as "DATA SKIP": one camera frame of
// every skip + 1 is numbered.
TEST_F(GigeTest, TheFrameSkipKeepsOneCameraFrameInSkipPlusOne)
{
    ASSERT_TRUE(start_camera());
    ASSERT_EQ(start(ini_text({small_mono8})), 0) << messages.text();
    for (int skip : {0, 2}) {
        SCOPED_TRACE(skip);
        record().acq.measView.frameSkip = skip;
        ASSERT_EQ(pl_grab_frames(&record(), 4, 0), 0) << messages.text();
        std::optional<int> k0;
        for (int n = 0; n < 4; ++n) {
            HostBuffer b(0, 0, 96, 40, 1);
            ASSERT_EQ(pl_copy_frame(&record(), &b.desc, n, 5.0), 0) << messages.text();
            int k = 0;
            EXPECT_EQ(ramp_faults(b, &k), 0);
            if (!k0)
                k0 = k;
            EXPECT_EQ(k, (*k0 + n * (skip + 1)) % 255);
        }
    }
}

// Live display: continuous acquisition (start mode 2) read as the latest frame
// (request type 2); each copy is a whole frame newer than the one before.
TEST_F(GigeTest, LiveCopiesAreWholeAndNewerEachTime)
{
    ASSERT_TRUE(start_camera());
    ASSERT_EQ(start(ini_text({small_mono8})), 0) << messages.text();
    ASSERT_EQ(pl_live(&record(), 1), 0) << messages.text();
    EXPECT_TRUE(record().acq.liveRunning);
    std::optional<int> last;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        HostBuffer b(0, 0, 96, 40, 1);
        ASSERT_EQ(pl_copy_fb(&record(), &b.desc), 0) << messages.text();
        int k = 0;
        EXPECT_EQ(ramp_faults(b, &k), 0);
        if (last) {
            EXPECT_NE(k, *last) << "the same frame handed over twice";
        }
        last = k;
    }
    ASSERT_EQ(pl_live(&record(), 0), 0) << messages.text();
    ASSERT_EQ(pl_grab_frames(&record(), 1, 0), 0);
    HostBuffer b(0, 0, 96, 40, 1);
    ASSERT_EQ(pl_copy_frame(&record(), &b.desc, 0, 5.0), 0) << messages.text();
}

TEST_F(GigeTest, SixteenBitFramesAreTwoBytesAPixelAlongTheDiagonal)
{
    ASSERT_TRUE(start_camera());
    ASSERT_EQ(start(ini_text({"PIXEL FORMAT=Mono16\nWIDTH=64\nHEIGHT=32\n"})), 0) << messages.text();
    ASSERT_EQ(pl_grab_frames(&record(), 2, 0), 0);
    HostBuffer b(0, 0, 64, 32, 2);
    ASSERT_EQ(pl_copy_frame(&record(), &b.desc, 1, 5.0), 0) << messages.text();
    EXPECT_TRUE(b.guard_intact());
    auto px = [&](int x, int y) {
        uint16_t v;
        std::memcpy(&v, &b.data[(static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)) * 2], 2);
        return v;
    };
    int faults = 0, distinct = 0;
    for (int y = 0; y + 1 < 32; ++y)
        for (int x = 0; x + 1 < 64; ++x) {
            faults += px(x + 1, y) != px(x, y + 1); // constant along x + y
            distinct += px(x + 1, y) != px(x, y);
        }
    EXPECT_EQ(faults, 0);
    EXPECT_GT(distinct, 0) << "a flat frame";
}

TEST_F(GigeTest, NoCameraAtTheAddressIsAClearErrorNotAHang)
{
    ASSERT_FALSE(gvcp_answers(200)) << "a camera already answers at 127.0.0.1";
    EXPECT_EQ(start(ini_text({small_mono8})), ERR_ACQ_INIT_DEV);
    EXPECT_NE(messages.text().find("ZoDer.dll initialization failed"), std::string::npos) << messages.text();
    EXPECT_FALSE(record().acqReady);
    // The library says what went wrong.
    Library lib;
    ASSERT_NE(lib.handle, nullptr);
    EXPECT_EQ(lib.init(dir.file("ZoDer.ini").c_str()), 0);
    EXPECT_EQ(lib.error(), 22);
    EXPECT_NE(lib.text().find("no GigE Vision camera answers at 127.0.0.1"), std::string::npos) << lib.text();
}

TEST_F(GigeTest, CameraKilledMidGrabFailsThenANewStartUpWorks)
{
    ASSERT_TRUE(start_camera());
    ASSERT_EQ(start(ini_text({small_mono8})), 0) << messages.text();
    ASSERT_EQ(pl_grab_frames(&record(), 1000, 0), 0);
    HostBuffer b(0, 0, 96, 40, 1);
    ASSERT_EQ(pl_copy_frame(&record(), &b.desc, 0, 5.0), 0) << messages.text();
    camera->kill();
    // Frames already received may still be read; then the grab fails.
    int rc = 0, n = 1;
    for (; n < 1000 && rc == 0; ++n)
        rc = pl_copy_frame(&record(), &b.desc, n, 1.0);
    EXPECT_TRUE(rc == ERR_ACQ_TIMEOUT || rc == ERR_ACQ_CMD) << u_error_name(rc);
    EXPECT_LT(n, 60) << "frames kept coming from a killed camera";
    acq_mgrclose(&record());

    ASSERT_TRUE(start_camera());
    messages.clear();
    ASSERT_EQ(start(ini_text({small_mono8})), 0) << messages.text();
    ASSERT_EQ(pl_grab_frames(&record(), 2, 0), 0);
    ASSERT_EQ(pl_copy_frame(&record(), &b.desc, 1, 5.0), 0) << messages.text();
    int k = 0;
    EXPECT_EQ(ramp_faults(b, &k), 0);
}

TEST_F(GigeTest, WithLostPacketsEveryFrameHandedOverIsWholeOrReportedLost)
{
    ASSERT_TRUE(start_camera({"-r", "20"}));
    // Large enough frames that most lose a packet (about 30 packets each).
    ASSERT_EQ(start(ini_text({"PIXEL FORMAT=Mono8\nWIDTH=256\nHEIGHT=160\n"})), 0) << messages.text();
    const int frames = 40;
    ASSERT_EQ(pl_grab_frames(&record(), frames, 0), 0);
    int whole = 0, lost = 0;
    std::optional<int> k0;
    for (int n = 0; n < frames; ++n) {
        SCOPED_TRACE(n);
        HostBuffer b(0, 0, 256, 160, 1);
        const int rc = pl_copy_frame(&record(), &b.desc, n, 5.0);
        if (rc == ERR_LOST_FRAME) {
            ++lost;
            continue;
        }
        ASSERT_EQ(rc, 0) << u_error_name(rc) << messages.text();
        ++whole;
        int k = 0;
        ASSERT_EQ(ramp_faults(b, &k), 0) << "a frame with holes was handed over";
        if (!k0)
            k0 = ((k - n) % 255 + 255) % 255;
        EXPECT_EQ(k, (*k0 + n) % 255) << "a lost frame did not keep its number";
    }
    EXPECT_GT(whole, 0);
    std::printf("lossy camera: %d whole, %d lost of %d\n", whole, lost, frames);
}

// A host that reads late: the frames no buffer caught (a gap in the camera's frame
// ids) and the ones the ring let go are reported lost, and every later frame keeps
// the number of its place in what the camera sent.
TEST_F(GigeTest, FramesNoBufferCaughtKeepTheirNumbers)
{
    ASSERT_TRUE(start_camera());
    write_file(dir.file("ZoDer.ini"), ini_text({small_mono8}));
    std::string ini = read_file(dir.file("ZoDer.ini"));
    ini.replace(ini.find("GRAB DATA BUFFERS=6"), 19, "GRAB DATA BUFFERS=2"); // the stream gets 6
    ASSERT_EQ(start(ini), 0) << messages.text();
    const int frames = 120; // room after the gap for whole frames, however late the reads begin
    ASSERT_EQ(pl_grab_frames(&record(), frames, 0), 0);
    platform::sleep_ms(1500); // some 37 frames sent at 25 a second: the stream runs out of buffers
    std::vector<int> got;     // k of each frame, -1 when lost
    for (int n = 0; n < frames; ++n) {
        HostBuffer b(0, 0, 96, 40, 1);
        const int rc = pl_copy_frame(&record(), &b.desc, n, 5.0);
        ASSERT_TRUE(rc == 0 || rc == ERR_LOST_FRAME) << n << ": " << u_error_name(rc);
        int k = -1;
        if (rc == 0) {
            EXPECT_EQ(ramp_faults(b, &k), 0) << n;
        }
        got.push_back(rc == 0 ? k : -1);
    }
    // Whole, then lost, then whole again.
    const auto firstGood = std::find_if(got.begin(), got.end(), [](int k) { return k >= 0; });
    ASSERT_NE(firstGood, got.end());
    const auto gap = std::find(firstGood, got.end(), -1);
    ASSERT_NE(gap, got.end()) << "no frame was lost";
    ASSERT_NE(std::find_if(gap, got.end(), [](int k) { return k >= 0; }), got.end())
        << "none whole after the gap";
    const int n0 = static_cast<int>(firstGood - got.begin());
    for (int n = n0; n < frames; ++n)
        if (got[static_cast<std::size_t>(n)] >= 0) {
            EXPECT_EQ(got[static_cast<std::size_t>(n)], (*firstGood + n - n0) % 255) << "frame " << n;
        }
}

// Formats the camera offers but qx cannot take, and ones the camera does not offer.
TEST_F(GigeTest, APixelFormatQxCannotTakeIsRefusedByName)
{
    ASSERT_TRUE(start_camera());
    struct Case {
        const char *format;
        const char *text;
    };
    const Case cases[] = {
        {"RGB8", "pixel format RGB8 is not one qx takes"},
        {"BayerRG8", "pixel format BayerRG8 is not one qx takes"},
        {"Mono12", "does not offer pixel format Mono12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        messages.clear();
        EXPECT_EQ(start(ini_text({std::string("PIXEL FORMAT=") + c.format + "\n"})), ERR_ACQ_INIT_DEV);
        acq_mgrclose(&record());
        Library lib;
        ASSERT_NE(lib.handle, nullptr);
        EXPECT_EQ(lib.init(dir.file("ZoDer.ini").c_str()), 0);
        EXPECT_EQ(lib.error(), 10); // Invalid Device Mode Specified
        EXPECT_NE(lib.text().find(c.text), std::string::npos) << lib.text();
    }
}

// The INI's trigger reaches the camera's features; a software-triggered grab runs.
TEST_F(GigeTest, TheIniChoosesTheTrigger)
{
    ASSERT_TRUE(start_camera());
    struct Case {
        const char *trigger;
        const char *mode;
        const char *source;
    };
    const Case cases[] = {
        {"HARDWARE", "On", "Line0"}, {"SOFTWARE", "On", "Software"}, {"FREE", "Off", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trigger);
        ASSERT_EQ(start(ini_text({small_mono8}, std::string("TRIGGER=") + c.trigger + "\n")), 0)
            << messages.text();
        if (std::strcmp(c.trigger, "HARDWARE") != 0) { // no line fires on the fake camera
            ASSERT_EQ(pl_grab_frames(&record(), 3, 0), 0);
            HostBuffer b(0, 0, 96, 40, 1);
            ASSERT_EQ(pl_copy_frame(&record(), &b.desc, 2, 5.0), 0) << messages.text();
            int k = 0;
            EXPECT_EQ(ramp_faults(b, &k), 0);
        }
        acq_mgrclose(&record());
        GInetAddress *a = g_inet_address_new_from_string("127.0.0.1");
        ArvDevice *d = arv_gv_device_new(a, a, nullptr);
        g_object_unref(a);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(arv_device_get_string_feature_value(d, "TriggerMode", nullptr), c.mode);
        if (c.source) {
            EXPECT_STREQ(arv_device_get_string_feature_value(d, "TriggerSource", nullptr), c.source);
        }
        g_object_unref(d);
    }
}

// A PGM file: its header fields and its pixels (two bytes a pixel, most significant
// first, when the largest value is above 255).
struct Pgm {
    int width = 0, height = 0, maxval = 0;
    std::vector<unsigned> pixels;
};
std::optional<Pgm> read_pgm(const std::string &path)
{
    const std::string bytes = read_file(path);
    Pgm p;
    int used = 0;
    if (std::sscanf(bytes.c_str(), "P5\n%d %d\n%d\n%n", &p.width, &p.height, &p.maxval, &used) != 3 ||
        used == 0)
        return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    const std::size_t bpp = p.maxval > 255 ? 2 : 1;
    if (bytes.size() != static_cast<std::size_t>(used) + n * bpp)
        return std::nullopt;
    const auto *d = reinterpret_cast<const uint8_t *>(bytes.data()) + used;
    for (std::size_t i = 0; i < n; ++i)
        p.pixels.push_back(bpp == 1 ? d[i] : (unsigned(d[2 * i]) << 8) | d[2 * i + 1]);
    return p;
}

// The user's command, as docs/gige.md gives it, on the shipped example and on a
// 16-bit camera mode.
TEST_F(GigeTest, QxcheckGrabWritesTheCamerasFrames)
{
    ASSERT_TRUE(start_camera());
    const std::string lib_dir = std::filesystem::path(QX_GIGE_LIBRARY).parent_path().string();
    set_env("LD_LIBRARY_PATH", lib_dir);
    struct Case {
        std::string config; // the folder of the calibration and ZoDer.ini
        int width, height, maxval;
    };
    const std::string sixteen = (dir.path() / "sixteen").string();
    std::filesystem::create_directories(sixteen);
    write_file(sixteen + "/gige.cal", cal_text);
    write_file(sixteen + "/ZoDer.ini", ini_text({"PIXEL FORMAT=Mono16\nWIDTH=64\nHEIGHT=32\n"}));
    const Case cases[] = {{QX_GIGE_EXAMPLE, 640, 480, 255}, {sixteen, 64, 32, 65535}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        set_env("QX_CONFIG_DIR", c.config);
        set_env("SystemRoot", c.config);
        const std::string out = (dir.path() / ("out" + std::to_string(c.maxval))).string();
        const ProgramResult r = run_program(
            QX_QXCHECK, {"qxcheck", "grab", "--cal", c.config + "/gige.cal", "--frames", "3", "--out", out},
            dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::optional<unsigned> k0;
        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE(n);
            const auto pgm = read_pgm(out + "/frame" + std::to_string(n) + ".pgm");
            ASSERT_TRUE(pgm);
            EXPECT_EQ(pgm->width, c.width);
            EXPECT_EQ(pgm->height, c.height);
            EXPECT_EQ(pgm->maxval, c.maxval);
            auto px = [&](int x, int y) {
                return pgm->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                                   static_cast<std::size_t>(x)];
            };
            int faults = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (c.maxval == 255)
                        faults += px(x, y) != (x + y + px(0, 0)) % 255;
                    else if (x + 1 < c.width && y + 1 < c.height)
                        faults += px(x + 1, y) != px(x, y + 1);
            EXPECT_EQ(faults, 0);
            if (c.maxval == 255) {
                if (!k0)
                    k0 = px(0, 0);
                EXPECT_EQ(px(0, 0), (*k0 + static_cast<unsigned>(n) - 1) % 255);
            } else { // the fake camera's ramp is in the high byte: most steps along x are 256
                int steps = 0;
                for (int x = 0; x + 1 < c.width; ++x)
                    steps += px(x + 1, 0) - px(x, 0) == 256;
                EXPECT_GT(steps, c.width / 2) << "the bytes of a pixel are not most significant first";
            }
        }
        const std::string png = read_file(out + "/preview.png");
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
}

} // namespace
} // namespace qx::test
