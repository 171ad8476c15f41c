/*
 * Tests the acquisition manager as it loads the frame grabber library and the optional live
 * display module, reads the devices, inputs and modes the library offers into sb_acq_info_t,
 * chooses the live and measurement modes for each camera, turns library errors into its own codes,
 * keeps other processes out with a named lock, and shuts down. AcqEnv provides a folder holding
 * the INI and calibration files, links the simulated library into it, and sets environment
 * variables for each test. make_ini takes the mode counts for each input of each device, plus
 * extra keys for named sections. The simulator logs every call it receives, which called searches.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "acq_fixture.h"
#include "platform/named_lock.h"

namespace qx::test {
namespace {

// True if the simulator's call log holds any call with this name, e.g. to show whether a cleanup
// entry point was reached.
bool called(const std::string &name)
{
    for (const auto &c : sim::fgsim::calls())
        if (c.name == name)
            return true;
    return false;
}

TEST(AcqManager, StartsUpAndRecordsTheDevices)
{
    AcqEnv env;
    CapturedMessages m;
    // Device 1 has two inputs with two and one modes, device 2 has one input; the extra keys go to
    // input 1's modes 1 and 2.
    const std::string ini =
        make_ini({{2, 1}, {1}}, {{"1 1 1", "DATA RATE=30"}, {"1 1 2", "MEAS INTEGRATION PERIOD=12"}});
    ASSERT_EQ(env.start(ini, make_cal("TM6705")), 0) << m.text();
    const sys_info_t &r = sysInfo[0];
    const sb_acq_info_t &a = r.acq;
    EXPECT_EQ(r.acqReady, 1);
    EXPECT_EQ(a.numAcqDevices, 2);
    EXPECT_EQ(a.numCameras, 3);
    // First inputs of every device come before second inputs.
    EXPECT_EQ(a.primaryInput, 11);
    // The secondary input is device 2's first input, 21, rather than device 1's second input, 12.
    EXPECT_EQ(a.secondaryInput, 21);
    EXPECT_EQ(a.numPrimaryModes, 2);
    EXPECT_EQ(a.maxCameraSel, 1);
    EXPECT_EQ(a.secondaryModeId, 211);
    EXPECT_EQ(a.numSecondaryModes, 1);
    EXPECT_EQ(a.grabDataBuffers, 4);
    // Mode 2 takes its integration period straight from its key instead of deriving it from a
    // rate.
    EXPECT_EQ(a.modes[0].integrationPeriod, 33); // 1000 / 30
    EXPECT_EQ(a.modes[1].integrationPeriod, 12);
    EXPECT_EQ(a.modes[0].width, 64);
    EXPECT_EQ(a.modes[0].bytesPerPixel, 1);
    // TM6705 with two modes: live and measurement in mode 1.
    EXPECT_EQ(a.liveView.modeIndex, 1);
    EXPECT_EQ(a.measView.modeIndex, 1);
    EXPECT_EQ(a.openInput, 11);
    EXPECT_EQ(a.openMode, 112);
    EXPECT_NEAR(a.measView.pixelClock, 14.318, 1e-9);
    EXPECT_DOUBLE_EQ(a.measView.vertPeriod, 33.4);
    // Startup prints the library's name, its initialisation, the INI's name, then the INI's full
    // path and contents, starting with its first section.
    EXPECT_NE(m.text().find(
                  "Loading library ZoDer.dll\nInitializing ZoDer.dll\nINI file = ZoDer.ini\nContents of INI "
                  "file " +
                  env.dir.file("ZoDer.ini") + ":\n  [ACQDEVICE1]\n"),
              std::string::npos)
        << m.text();
    EXPECT_NE(
        m.text().find(
            "Num acquisition devices    = 2\nNum cameras                = 3\nNum primary camera modes   "
            "= 2\nNum secondary camera modes = 1\nPrimary camera type        = TM6705\n"),
        std::string::npos);
    // The library is given the environment's folder as its configuration path, and the two
    // environment variables below are set to the same folder.
    EXPECT_EQ(sim::fgsim::last_set("CFG FILE PATH"), env.dir.path().string());
    EXPECT_EQ(std::getenv("PULSARRES"), env.dir.path().string());
    EXPECT_EQ(std::getenv("PULSARDCF"), env.dir.path().string());
}

TEST(AcqManager, LoadingFailures)
{
    // library links a working or damaged library, initFails makes the library's initialisation
    // fail, systemRoot keeps that variable set, and notElf writes a junk file where the library is
    // looked for.
    struct Case {
        const char *name;
        bool library, damaged, initFails, systemRoot;
        int mgropen;
        const char *message;
        bool notElf = false;
        const char *reason = nullptr; // the loader's, on the line after the message
    };
    const Case cases[] = {
        {"missing", false, false, false, true, ERR_ACQ_MISSING_DLL,
         "acq_mgropen: ZoDer.dll missing\nacq_mgropen: ", false,
         "libZoDer.so: cannot open shared object file: No such file or directory\n"},
        // A file that is there but cannot be loaded: the loader says why.
        {"not a library", false, false, false, true, ERR_ACQ_MISSING_DLL,
         "acq_mgropen: ZoDer.dll missing\nacq_mgropen: ", true, "libZoDer.so: invalid ELF header\n"},
        {"damaged", true, true, false, true, ERR_ACQ_INVALID_DLL,
         "acq_mgropen: ZoDer.dll invalid or corrupted\n"},
        {"init fails", true, false, true, true, ERR_ACQ_INIT_DEV,
         "acq_mgropen: ZoDer.dll initialization failed - verify that ZoDer.ini is correct\n"},
        {"no SystemRoot", true, false, false, false, ERR_ACQ_INIT_DEV,
         "Cannot access SystemRoot environment variable\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AcqEnv env;
        if (c.library)
            env.link_library(c.damaged ? QX_FG_DAMAGED_LIBRARY : QX_FG_LIBRARY);
        // 256 bytes of 'x' stand where a shared object is expected, so the loader fails with its
        // own reason.
        if (c.notElf)
            std::ofstream(env.dir.path() / "libZoDer.so") << std::string(256, 'x');
        env.link_display();
        env.write_ini(make_ini({{1}}));
        if (!c.systemRoot)
            env.set_env("SystemRoot", std::nullopt);
        if (c.initFails)
            sim::fgsim::fail_call("InitDeviceMgr", 23);
        CapturedMessages m;
        const int rc = acq_mgropen("ZoDer.ini");
        EXPECT_EQ(rc, c.mgropen);
        EXPECT_NE(m.text().find(c.message), std::string::npos) << m.text();
#ifndef _WIN32
        if (c.reason) {
            // Off Windows the message is followed by the full path of the file tried, then the
            // loader's reason on the next line.
            EXPECT_NE(m.text().find(std::string(c.message) + "/"), std::string::npos)
                << "a path: " << m.text();
            EXPECT_NE(m.text().find(c.reason), std::string::npos) << m.text();
        }
#endif
        // A damaged library's table is never called, not even to release it.
        EXPECT_FALSE(c.damaged && called("FreeDeviceResources"));
        // When initialisation fails, the manager still frees the library's device resources.
        if (c.initFails) {
            EXPECT_TRUE(called("FreeDeviceResources"));
        }
        // Closing with no record shuts down the manager alone, so the next case starts with
        // nothing loaded.
        acq_mgrclose(nullptr);
    }
}

TEST(AcqManager, StartUpFailsWithoutTheLibrary)
{
    AcqEnv env;
    env.write_ini(make_ini({{1}}));
    CapturedMessages m;
    // No library is linked, so the open fails, start-up returns ERR_ACQ_INIT_DEV and acqReady
    // stays 0.
    EXPECT_EQ(acq_mgrinit(0, env.write_cal(make_cal("XC77CE")).c_str(), nullptr), ERR_ACQ_INIT_DEV);
    EXPECT_NE(m.text().find("acq_mgropen: ZoDer.dll missing\n"), std::string::npos);
    EXPECT_EQ(sysInfo[0].acqReady, 0);
}

TEST(AcqManager, PulsarVariablesLeftAloneWhenSet)
{
    AcqEnv env;
    // A variable that is already set keeps its value, and one that is unset and not set by startup
    // stays unset.
    env.set_env("PULSARRES", "/elsewhere");
    env.set_env("PULSARVCF", std::nullopt);
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    EXPECT_STREQ(std::getenv("PULSARRES"), "/elsewhere");
    EXPECT_EQ(std::getenv("PULSARVCF"), nullptr);
}

TEST(AcqManager, LiveDisplayModuleIsOptionalAndNamedByTheIni)
{
    {
        AcqEnv env;
        env.link_library();
        env.write_ini(make_ini({{1}}));
        CapturedMessages m;
        // A missing display module is reported but not fatal: start-up returns 0 and acqReady
        // becomes 1.
        EXPECT_EQ(acq_mgrinit(0, env.write_cal(make_cal("XC77CE")).c_str(), nullptr), 0);
        EXPECT_NE(
            m.text().find("kt_ld_init: unable to access frame grabber DLLKaltrane control of live display "
                          "settings is not enabled.\n"),
            std::string::npos)
            << m.text();
#ifndef _WIN32
        // The loader's reason comes first.
        EXPECT_NE(m.text().find("libpulsaracq.so: cannot open shared object file: No such file or directory\n"
                                "kt_ld_init: unable to access"),
                  std::string::npos)
            << m.text();
#endif
        EXPECT_EQ(sysInfo[0].acqReady, 1);
    }
    {
        // The module name comes from the INI, section and key in any case.
        AcqEnv env;
        env.link_library();
        std::filesystem::create_symlink(QX_LD_LIBRARY, env.dir.path() / "libMyDisplay.so");
        std::string ini = make_ini({{1}});
        // 12 and 20 are the lengths of the replaced texts. The section name is lowercased and the
        // key written in lower case with spaces around '=', and both are still found; the module's
        // Windows folder is dropped, so it is loaded from the library's folder.
        ini.replace(ini.find("[ACQDEVICE1]"), 12, "[acqdevice1]");
        ini.replace(ini.find("MODULE=pulsaracq.dll"), 20, "module = C:\\Lib\\MyDisplay.DLL");
        env.write_ini(ini);
        CapturedMessages m;
        ASSERT_EQ(acq_mgropen("ZoDer.ini"), 0);
        EXPECT_EQ(m.text().find("not enabled"), std::string::npos) << m.text();
        auto &d = acquisition::manager().display;
        ASSERT_NE(d.SetLDNFringes, nullptr);
        // Calls through the loaded table reach the module, which the simulator logs by name and
        // argument.
        d.SetLDNFringes(4);
        d.RunLDCommand("go");
        EXPECT_EQ(sim::fgsim::live_display_calls(),
                  (std::vector<std::string>{"SetLDNFringes 4", "RunLDCommand go"}));
    }
    {
        // A module given with its folder is loaded from that folder, not the library's.
        AcqEnv env;
        env.link_library();
        std::filesystem::create_directories(env.dir.path() / "displays");
        std::filesystem::create_symlink(QX_LD_LIBRARY, env.dir.path() / "displays" / "libMyDisplay.so");
        std::string ini = make_ini({{1}});
        // An absolute path given as the module keeps its folder.
        ini.replace(ini.find("MODULE=pulsaracq.dll"), 20,
                    "MODULE=" + (env.dir.path() / "displays" / "MyDisplay.dll").string());
        env.write_ini(ini);
        CapturedMessages m;
        ASSERT_EQ(acq_mgropen("ZoDer.ini"), 0);
        EXPECT_EQ(m.text().find("not enabled"), std::string::npos) << m.text();
        EXPECT_NE(acquisition::manager().display.SetLDNFringes, nullptr);
    }
}

TEST(AcqManager, LibraryNamesMapToSharedObjects)
{
    // A name keeps its base name without the .dll or .DLL ending, with "lib" before and ".so"
    // after; a Windows folder with backslashes is dropped, a folder given with forward slashes is
    // kept, and a bare name gets the library folder when one is set.
    acquisition::set_library_dir("");
    EXPECT_EQ(acquisition::library_file("ZoDer.dll"), "libZoDer.so");
    EXPECT_EQ(acquisition::library_file("C:\\Windows\\pulsaracq.DLL"), "libpulsaracq.so");
    acquisition::set_library_dir("/opt/fg");
    EXPECT_EQ(acquisition::library_file("ZoDer.dll"), "/opt/fg/libZoDer.so");
    // A module named with its folder keeps it.
    EXPECT_EQ(acquisition::library_file("/opt/ld/pulsaracq.dll"), "/opt/ld/libpulsaracq.so");
    EXPECT_EQ(acquisition::library_file("displays/MyDisplay.DLL"), "displays/libMyDisplay.so");
    EXPECT_EQ(acquisition::library_file("C:\\Windows\\pulsaracq.DLL"), "/opt/fg/libpulsaracq.so")
        << "a Windows folder names nothing on this host";
    // Cleared again so later tests see no library folder.
    acquisition::set_library_dir("");
}

// An input listed by two devices belongs to the first; an unlisted one to none.
TEST(AcqManager, OwningDeviceIsTheFirstThatListsTheInput)
{
    // Slot i of acqDeviceIds pairs with row i of inputDeviceIds. Input 77 sits in rows 1 and 2, so
    // the first match, row 1, gives device id 2; an input in no row gives 0.
    sb_acq_info_t a{};
    a.acqDeviceIds[0] = 1, a.acqDeviceIds[1] = 2, a.acqDeviceIds[2] = 3;
    a.inputDeviceIds[1][2] = 77;
    a.inputDeviceIds[2][0] = 77;
    a.inputDeviceIds[0][0] = 11;
    EXPECT_EQ(acquisition::owning_device(a, 77), 2);
    EXPECT_EQ(acquisition::owning_device(a, 11), 1);
    EXPECT_EQ(acquisition::owning_device(a, 99), 0);
    EXPECT_EQ(acquisition::owning_device(a, 0), 0) << "the empty slots are no input";
}

// One discovery row: the modes for each input of each device, the expected return, the counts and
// ids recorded, and an optional message that must appear.
struct DiscoveryCase {
    const char *name;
    std::vector<std::vector<int>> modes;
    int rc;
    int devices, cameras, primary, secondary, primaryModes;
    const char *message;
};

TEST(AcqManager, DiscoveryTable)
{
    // Discovery keeps at most three devices and three inputs per device, so three inputs plus two
    // across two devices count five cameras. An input may have one to seven modes: eight or none
    // fail in the mode stage, and a device with no inputs fails in the input stage.
    const DiscoveryCase cases[] = {
        {"one device", {{1}}, 0, 1, 1, 11, 0, 1, nullptr},
        {"four devices reduced to three", {{1}, {1}, {1}, {1}}, 0, 3, 3, 11, 21, 1, nullptr},
        {"inputs across devices", {{1, 1, 1}, {1, 1}}, 0, 2, 5, 11, 21, 1, nullptr},
        {"four inputs reduced to three", {{1, 1, 1, 1}}, 0, 1, 3, 11, 12, 1, nullptr},
        {"seven modes", {{7}}, 0, 1, 1, 11, 0, 7, nullptr},
        {"eight modes",
         {{8}},
         ERR_ACQ_INVALID_DEVICE,
         1,
         1,
         11,
         0,
         0,
         "acq_getinputmodes: Number of input modes exceeds maximum\n"},
        {"no modes",
         {{0}},
         ERR_ACQ_INVALID_DEVICE,
         1,
         1,
         11,
         0,
         0,
         "acq_getinputmodes: No valid input modes\n"},
        {"no inputs",
         {{}},
         ERR_ACQ_INVALID_DEVICE,
         1,
         0,
         0,
         0,
         0,
         "acq_getinputdev: no valid input devices\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AcqEnv env;
        env.link_library();
        env.write_ini(make_ini(c.modes));
        ASSERT_EQ(acq_mgropen("ZoDer.ini"), 0);
        // The stand-in offers every device described, so a limit seen below is qx's.
        EXPECT_EQ(acquisition::manager().lib.GetNumAcqDevices(), static_cast<int>(c.modes.size()));
        sys_info_t r{};
        CapturedMessages m;
        // Each stage runs only if the last one succeeded, so rc is the first failure, and the
        // counts show how far discovery got.
        int rc = acq_getdevices(&r);
        if (rc == 0)
            rc = acq_getinputdev(&r);
        if (rc == 0)
            rc = acq_getinputmodes(&r);
        EXPECT_EQ(rc, c.rc) << m.text();
        EXPECT_EQ(r.acq.numAcqDevices, c.devices);
        EXPECT_EQ(r.acq.numCameras, c.cameras);
        EXPECT_EQ(r.acq.primaryInput, c.primary);
        EXPECT_EQ(r.acq.secondaryInput, c.secondary);
        EXPECT_EQ(r.acq.numPrimaryModes, c.primaryModes);
        if (c.message) {
            EXPECT_NE(m.text().find(c.message), std::string::npos) << m.text();
        }
        acq_mgrclose(nullptr);
    }
}

TEST(AcqManager, FailedModeQueriesFallBack)
{
    AcqEnv env;
    env.link_library();
    // No resolution, a zero scale, a size that overflows nothing, no rate.
    env.write_ini("[ACQDEVICE1]\n[ACQDEVICE1 INPUT1]\n[ACQDEVICE1 INPUT1 MODE1]\nMAX USER WIDTH=640\n"
                  "MAX USER HEIGHT=480\nX DATA SCALE=0\nY DATA SCALE=2\nDATA RESOLUTION=12\n"
                  "[ACQDEVICE1 INPUT1 MODE2]\nMAX USER WIDTH=70000\n");
    ASSERT_EQ(acq_mgropen("ZoDer.ini"), 0);
    sys_info_t r{};
    ASSERT_EQ(acq_getdevices(&r), 0);
    ASSERT_EQ(acq_getinputdev(&r), 0);
    CapturedMessages m;
    // The second mode's width does not fit its 16-bit field.
    EXPECT_EQ(acq_getinputmodes(&r), ERR_ACQ_INVALID_DEVICE);
    // Mode 1's values are kept even though discovery failed on mode 2.
    EXPECT_EQ(r.acq.modes[0].width, 640);
    EXPECT_EQ(r.acq.modes[0].height, 240);
    EXPECT_EQ(r.acq.modes[0].bitsPerPixel, 12);
    EXPECT_EQ(r.acq.modes[0].bytesPerPixel, 2);
    EXPECT_EQ(r.acq.modes[0].dataRate, 0);
    EXPECT_EQ(r.acq.modes[0].integrationPeriod, 0);
}

TEST(AcqManager, ModeChoicePerCamera)
{
    struct Case {
        const char *camera;
        const char *system;
        int live, meas, flag;
    };
    // Each row gives the camera, the system type in the calibration, the live and measurement mode
    // indexes expected with two modes offered, and cameraFlag. acqCameraMode always follows the
    // measurement index.
    const Case cases[] = {
        {"TM6705", "ArdenTVR", 1, 1, 1}, {"P62505", "ArdenTVR", 1, 0, 0}, {"CID2250", "ArdenTVR", 1, 1, 0},
        {"Custom", "ArdenTVR", 1, 1, 0}, {"Custom", "ArdenFP", 0, 0, 0},  {"PIA640", "ArdenTVR", 0, 0, 1},
        {"XC7500", "ArdenTVR", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " " + c.system);
        AcqEnv env;
        std::string cal = make_cal(c.camera);
        // 8 is the length of the system name replaced in the calibration.
        cal.replace(cal.find("ArdenTVR"), 8, c.system);
        CapturedMessages m;
        ASSERT_EQ(env.start(make_ini({{2}}), cal), 0) << m.text();
        EXPECT_EQ(sysInfo[0].acq.liveView.modeIndex, c.live);
        EXPECT_EQ(sysInfo[0].acq.measView.modeIndex, c.meas);
        EXPECT_EQ(sysInfo[0].acqCameraMode, c.meas);
        EXPECT_EQ(sysInfo[0].acq.cameraFlag, c.flag);
        // Closing with the record clears it, so each row starts from an empty slot.
        acq_mgrclose(&sysInfo[0]);
    }
}

TEST(AcqManager, DisplayTypeTwoCentresTheView)
{
    AcqEnv env;
    // The display options go to input 1's section; the image is 64 × 48.
    ASSERT_EQ(
        env.start(make_ini({{1}}, {{"1", "DISPLAY TYPE=3\nMAX DISPLAY WIDTH=100\nMAX DISPLAY HEIGHT=60"}}),
                  make_cal("XC77CE")),
        0);
    const sb_acq_info_t &a = sysInfo[0].acq;
    EXPECT_EQ(a.displayType, 3);
    EXPECT_EQ(a.maxDisplayWidth, 100);
    // The view is centred in the display: (100 − 64) / 2 = 18 and (60 − 48) / 2 = 6.
    EXPECT_EQ(a.displayOffset[0], (100 - 64) / 2);
    EXPECT_EQ(a.displayOffset[1], (60 - 48) / 2);
}

TEST(AcqManager, LastErrorTable)
{
    // codes[n − 1] and texts[n − 1] are the manager's code and printed text for library error n,
    // for n from 1 to 26.
    const int codes[] = {ERR_ACQ_DEVICE_OPEN,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CMD,
                         ERR_ACQ_DEVICE_OPEN,
                         ERR_ACQ_DEVICE_BUSY,
                         ERR_ACQ_DEVICE_CLOSE,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CMD,
                         ERR_ACQ_INVALID_MODE,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CMD,
                         ERR_ACQ_TIMEOUT,
                         ERR_LOST_FRAME,
                         ERR_FRAME_DATA_CORRUPT,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CMD,
                         ERR_LOST_FRAME,
                         ERR_ACQ_CMD,
                         ERR_ACQ_CFGFILE_INVALID,
                         ERR_CANT_OPEN_FILE,
                         ERR_LOST_FRAME,
                         ERR_ACQ_CMD};
    const char *texts[] = {"Device Open",
                           "Control File",
                           "Host Resource",
                           "Input Device Open",
                           "Device Busy",
                           "Device Closed",
                           "Device Not Ready",
                           "Device Buffer",
                           "Out Of Memory",
                           "Invalid Device Mode Specified",
                           "Invalid Device Specified",
                           "Invalid Parameter",
                           "Missing Parameter",
                           "System",
                           "System Resource",
                           "Timed Out Waiting for Frames",
                           "Frame Buffer Overflow",
                           "Data Corrupt",
                           "Unknown",
                           "Device",
                           "Missed Frame",
                           "Device Initialize",
                           "Configuration File Invalid",
                           "Cannot Find File",
                           "Field Drop",
                           "Attempt to use unsupported functionality"};
    AcqEnv env;
    env.link_library();
    env.write_ini(make_ini({{1}}));
    ASSERT_EQ(acq_mgropen("ZoDer.ini"), 0);
    double v;
    // n = 0 sets no fault, 1 to 26 read the tables, and 27 is replaced by 99, a number outside
    // them, which maps to ERR_UNKNOWN.
    for (int n = 0; n <= 27; ++n) {
        SCOPED_TRACE(n);
        const int number = n == 27 ? 99 : n;
        if (number != 0)
            sim::fgsim::fail_call("AcqDeviceQuery", number);
        // The failing query leaves its number as the library's last error, which acq_last_error
        // reads, translates and prints as "Acq Error: " plus its text.
        sim::fgsim::sim_AcqDeviceQuery("GRAB DATA BUFFERS", &v);
        CapturedMessages m;
        const int rc = acq_last_error();
        if (number == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(m.text(), "");
        } else if (number == 99) {
            EXPECT_EQ(rc, ERR_UNKNOWN);
            EXPECT_NE(m.text().find("Acq Error: Unknown\n"), std::string::npos) << m.text();
        } else {
            EXPECT_EQ(rc, codes[number - 1]);
            EXPECT_NE(m.text().find(std::string("Acq Error: ") + texts[number - 1] + "\n"), std::string::npos)
                << m.text();
        }
    }
}

TEST(AcqManager, SecondProcessIsKeptOutUntilTheOwnerDies)
{
    AcqEnv env;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child takes the acquisition lock and reports through the pipe whether it got it, then
    // sleeps, holding the lock until it is killed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = platform::NamedLock::open(acquisition::lock_name);
        const bool got = lock && lock->acquire(0) == platform::NamedLock::Result::acquired;
        const char c = got ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    CapturedMessages m;
    const auto before = env.clock.now();
    // Start-up waits at least 500 ms for the lock, then gives up with ERR_ACQ_INIT_DEV before
    // initialising the library.
    EXPECT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), ERR_ACQ_INIT_DEV);
    EXPECT_GE(env.clock.now() - before, std::chrono::milliseconds(500));
    EXPECT_NE(m.text().find("acq_mgrinit: Acquisition system in use by another process\n"),
              std::string::npos);
    EXPECT_FALSE(called("InitDeviceMgr"));
    // Once the owning process is dead, the lock can be taken again, so the same calibration now
    // starts up.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(acq_mgrinit(0, env.dir.file("test.cal").c_str(), nullptr), 0);
}

TEST(AcqManager, LockReentryIsOneOwnership)
{
    AcqEnv env;
    // Two handles to one name in one process: taking a again while it already holds the lock
    // succeeds, while b waits 500 ms and times out.
    auto a = platform::NamedLock::open("qxtest");
    auto b = platform::NamedLock::open("qxtest");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->acquire(0), platform::NamedLock::Result::acquired);
    EXPECT_EQ(a->acquire(0), platform::NamedLock::Result::acquired);
    EXPECT_EQ(b->acquire(500), platform::NamedLock::Result::timed_out);
    // Two acquisitions through a need only one release before b can take the lock.
    a->release(); // one release frees it
    EXPECT_EQ(b->acquire(0), platform::NamedLock::Result::acquired);
}

TEST(AcqManager, CloseClearsTheStateAndLaterCallsAreRefused)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    ASSERT_EQ(pl_live(&sysInfo[0], 1), 0);
    EXPECT_EQ(sysInfo[0].acq.liveRunning, 1);
    // Closing with the record stops live view, clears the open input and marks acquisition not
    // ready.
    acq_mgrclose(&sysInfo[0]);
    EXPECT_EQ(sysInfo[0].acq.liveRunning, 0);
    EXPECT_EQ(sysInfo[0].acq.openInput, 0);
    EXPECT_EQ(sysInfo[0].acqReady, 0);
    CapturedMessages m;
    uint8_t pixels[64 * 48];
    pl_frame_buffer_t b{0, 0, 64, 48, pixels, 0};
    // After close, each grab, copy and trigger call refuses with ERR_ACQ_DEVICE_CLOSE and prints
    // its own name before "DLL handle invalid".
    EXPECT_EQ(pl_grab_frames(&sysInfo[0], 1, 0), ERR_ACQ_DEVICE_CLOSE);
    EXPECT_EQ(pl_copy_frame(&sysInfo[0], &b, 0, 1), ERR_ACQ_DEVICE_CLOSE);
    EXPECT_EQ(pl_copy_fb(&sysInfo[0], &b), ERR_ACQ_DEVICE_CLOSE);
    EXPECT_EQ(pl_set_trig(&sysInfo[0], 1), ERR_ACQ_DEVICE_CLOSE);
    EXPECT_EQ(m.text(), "pl_grab_frames: DLL handle invalid\npl_copy_frame: DLL handle invalid\n"
                        "pl_copy_fb: DLL handle invalid\npl_set_trig: DLL handle invalid\n");
}

} // namespace
} // namespace qx::test
