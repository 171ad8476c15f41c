/*
 * Gives the acquisition tests their set-up. make_ini and make_cal produce the text of an INI file
 * and a calibration. AcqEnv points the system, lock and config directories at one scratch folder
 * through environment variables, links the libraries there and writes the files. Its destructor
 * closes slot 0 and restores every variable it changed. HookRecorder replaces the acquisition
 * hooks with lambdas that log each call as a line of text and return a settable result, and puts
 * the old hooks back when it goes.
 */
#include "acq_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "common/directories.h"

namespace qx::test {

std::string make_ini(const std::vector<std::vector<int>> &modes,
                     const std::multimap<std::string, std::string> &extra)
{
    // Every extra line stored under a section name is added to that section, each ending in a
    // newline; the multimap allows several lines per section.
    auto lines = [&](const std::string &key) {
        std::string s;
        auto range = extra.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            s += it->second + "\n";
        return s;
    };
    std::string t;
    // Numbers start at 1. Modes {{2}, {}} give sections ACQDEVICE1, "ACQDEVICE1 INPUT1", its MODE1
    // and MODE2, and then ACQDEVICE2 with no inputs. Only device 1 gets the MODULE line.
    for (std::size_t d = 0; d < modes.size(); ++d) {
        const std::string dn = std::to_string(d + 1);
        t += "[ACQDEVICE" + dn + "]\nNAME=Board " + dn + "\nGRAB DATA BUFFERS=4\n";
        if (d == 0)
            t += "MODULE=pulsaracq.dll\n";
        t += lines(dn);
        for (std::size_t i = 0; i < modes[d].size(); ++i) {
            const std::string in = dn + " " + std::to_string(i + 1);
            t += "[ACQDEVICE" + dn + " INPUT" + std::to_string(i + 1) + "]\nNAME=Camera " + in +
                 "\nPIXEL SIZE=7.4\n" + lines(in);
            for (int m = 0; m < modes[d][i]; ++m) {
                const std::string mn = in + " " + std::to_string(m + 1);
                t += "[ACQDEVICE" + dn + " INPUT" + std::to_string(i + 1) + " MODE" + std::to_string(m + 1) +
                     "]\nNAME=Mode " + mn +
                     "\nMAX USER WIDTH=64\nMAX USER HEIGHT=48\nDATA RESOLUTION=8\nDATA RATE=60\n"
                     "X DATA SCALE=1\nY DATA SCALE=1\nDATA INTERLACE=0\nHORZ. PERIOD=63.5\n"
                     "VERT. PERIOD=16.7\nPIXEL CLOCK=14318000\nMAN SHUTTER=3\n" +
                     lines(mn);
            }
        }
    }
    return t;
}

std::string make_cal(const std::string &camera, const std::string &board, const std::string &grabber)
{
    return "# Kelm System Calibration File\nArdenTVR              11  05  4711\nVersion               " +
           grabber + "  2  " + board + "\nInstrComm             /dev/ttyS0\nCamera Type           " + camera +
           "\nLight HeNe            0.632800\n";
}

AcqEnv::AcqEnv()
{
    // The simulator is reset before its wait is set, and its waits advance the virtual clock
    // instead of sleeping.
    sim::fgsim::reset();
    sim::fgsim::set_wait([this](int ms) { clock.sleep_for(std::chrono::milliseconds(ms)); });
    set_env("SystemRoot", dir.path().string());
    set_env("QX_LOCK_DIR", dir.path().string());
    set_env("QX_CONFIG_DIR", dir.path().string());
    // The variable is unset for the test, and set_env records its old value for the destructor.
    set_env("PULSARRES", std::nullopt);
    acquisition::set_library_dir(dir.path().string());
    // This runs after the variables change, and the destructor runs it again after restoring them.
    common::reset_directories();
}

AcqEnv::~AcqEnv()
{
    acq_mgrclose(&sysInfo[0]);
    sb_resetCal(&sysInfo[0]);
    // A board's software version is a run-time field the reset keeps; a board linked
    // by one case would otherwise choose the rate programming of the next.
    sysInfo[0].instrSwVersion = 0;
    sim::fgsim::reset();
    acquisition::set_library_dir("");
    // Each saved name is set back to its old value, or unset if it had none.
    for (auto &[name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    common::reset_directories();
}

void AcqEnv::set_env(const char *name, const std::optional<std::string> &value)
{
    // Only the first call for a name records the old value, so setting a name twice still restores
    // the value from before the fixture.
    if (!saved_.count(name)) {
        const char *old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

void AcqEnv::link_library(const char *built)
{
    // std::filesystem::create_symlink throws if the link already exists, so this runs once per
    // fixture; start() already calls it.
    std::filesystem::create_symlink(built, dir.path() / "libZoDer.so");
}

void AcqEnv::link_display()
{
    std::filesystem::create_symlink(QX_LD_LIBRARY, dir.path() / "libpulsaracq.so");
}

void AcqEnv::write_ini(const std::string &text)
{
    write_file(dir.file("ZoDer.ini"), text);
}

std::string AcqEnv::write_cal(const std::string &text)
{
    const std::string path = dir.file("test.cal");
    write_file(path, text);
    return path;
}

// Returns the result of acq_mgrinit for slot 0.
int AcqEnv::start(const std::string &ini, const std::string &cal)
{
    link_library();
    link_display();
    write_ini(ini);
    const std::string path = write_cal(cal);
    return acq_mgrinit(0, path.c_str(), nullptr);
}

// The hook lambdas capture nothing and reach the live recorder through this pointer.
HookRecorder *HookRecorder::current = nullptr;

namespace {
// When no recorder is live, calls go unrecorded and answer() gives 0.
void note(const std::string &s)
{
    if (HookRecorder::current)
        HookRecorder::current->calls.push_back(s);
}
int answer()
{
    return HookRecorder::current ? HookRecorder::current->result : 0;
}
} // namespace

// The current hooks are copied before being overwritten, so the destructor can put them back.
HookRecorder::HookRecorder() : saved_(acquisition::hooks())
{
    current = this;
    auto &h = acquisition::hooks();
    h.agc_hold = [](sys_info_t *, int on) { note(on ? "agc hold" : "agc resume"); };
    h.write_digital_outputs = [](sys_info_t *, int v) {
        note("digital outputs " + std::to_string(v));
        return answer();
    };
    h.write_sync_gen_rate = [](sys_info_t *, double rate) {
        char b[64];
        // %g gives the shortest form, so a rate of 29.97 is logged as "sync gen rate 29.97".
        std::snprintf(b, sizeof b, "sync gen rate %g", rate);
        note(b);
        return answer();
    };
    // These two hooks always return 0, whatever result is set.
    h.set_bridge_config_bits = [](sys_info_t *, unsigned bits) {
        note("bridge config bits " + std::to_string(bits));
        return 0;
    };
    h.update_zoom_velocity = [](sys_info_t *) {
        note("zoom velocity");
        return 0;
    };
    h.illumination_diode = [](sys_info_t *, int on) {
        note("diode " + std::to_string(on));
        return answer();
    };
    h.jif_integration = [](sys_info_t *, int code) {
        note("jif integration " + std::to_string(code));
        return answer();
    };
    h.jif_camera_enable = [](sys_info_t *, int on) {
        note("jif camera enable " + std::to_string(on));
        return answer();
    };
}

HookRecorder::~HookRecorder()
{
    acquisition::hooks() = saved_;
    current = nullptr;
}

} // namespace qx::test
