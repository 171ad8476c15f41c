#include "sim_instrument.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "acquisition/acq_internal.h"
#include "cansim.h"
#include "common/directories.h"
#include "control.h"
#include "fgsim.h"
#include "motion/motion_internal.h"
#include "power/power_on_table.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/ramps.h"
#include "ramp_library.h"
#include "rtiosim.h"

namespace qx::sim {
namespace fs = std::filesystem;

namespace {

struct FamilyInfo {
    SimFamily family;
    const char *name;
    int sysType;
    const char *sysName;
    const char *boardName;
    int llcMax; // the light's range on that board
};

const FamilyInfo families[] = {
    {SimFamily::xrtv, "xrtv", SB_SYS_BRISKTV, "BriskTV", "XRTV", 4000},
    {SimFamily::tvr, "tvr", SB_SYS_TVR, "TVR", "TVR", 150},
    {SimFamily::kst, "kst", SB_SYS_KST, "KST", "TVR", 150},
    {SimFamily::jif, "jif", SB_SYS_JIF, "JIF", "JIF", 255},
    {SimFamily::ftp, "ftp", SB_SYS_FTP, "FTP", "FTP", 3685},
    {SimFamily::tundra, "tundra", SB_SYS_TUNDRA, "Tundra", "Tundra", 4000},
    {SimFamily::can, "can", SB_SYS_LYRA60, "LYRA60", "CAN", 4000},
};

const FamilyInfo &info(SimFamily f)
{
    for (const auto &i : families)
        if (i.family == f)
            return i;
    return families[0];
}

// The board family the emulator speaks, for the serial families it builds.
std::optional<qx::serial::Family> board_family(SimFamily f)
{
    switch (f) {
    case SimFamily::xrtv:
        return qx::serial::Family::xrtv;
    case SimFamily::tvr:
    case SimFamily::kst: // a TVR board
        return qx::serial::Family::tvr;
    case SimFamily::jif:
        return qx::serial::Family::jif;
    case SimFamily::ftp:
        return qx::serial::Family::ftp;
    default:
        return std::nullopt;
    }
}

bool power_on_built(SimFamily f)
{
    const auto &t = qx::power::power_on_table();
    switch (f) {
    case SimFamily::xrtv:
        return t.xrtv != nullptr;
    case SimFamily::tvr:
        return t.tvr != nullptr;
    case SimFamily::kst:
        return t.tvrWaveMonitor != nullptr;
    case SimFamily::jif:
        return t.jif != nullptr;
    case SimFamily::ftp:
        return t.ftp != nullptr;
    case SimFamily::tundra:
        return t.tundra != nullptr;
    case SimFamily::can:
        return t.can != nullptr;
    }
    return false;
}

void write_text(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A stand-in library: in the stand-in folder beside an installed program, else where
// the build put it.
std::string stand_in(const char *built, const char *name)
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path p = exe.parent_path() / QX_SIM_STAND_IN_FROM_BIN / name;
        if (fs::exists(p, ec))
            return fs::canonical(p, ec).string();
    }
    if (fs::exists(built, ec))
        return built;
    throw std::runtime_error(std::string("cannot find the stand-in library ") + name);
}

// X and Y with limit switches and a focus Z homed at set-up: +-1 inch of travel each,
// 16000 counts an inch.
const char *const stage_config = "Simulated X, Y, Z stage on the serial controller\n"
                                 "AXIS 0\nNAME X\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                                 "PITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nTRAVEL 0 -1 1\n"
                                 "CONFIG QXSIM 1 0\n"
                                 "AXIS 1\nCOPY 0\nNAME Y\n"
                                 "AXIS 2\nCOPY 0\nNAME Z\nHOME_TYPE 5\n";

constexpr double stageCountsPerInch = 16000;

constexpr const char *badPixelFile = "camera_bad_pixels.dat";

// The simulated CAN bus runs on node time: on the virtual clock every pause of the
// host moves its nodes on to that time.
class CanBusClock : public platform::VirtualClock {
  public:
    void sleep_for(duration d) override
    {
        platform::VirtualClock::sleep_for(d);
        cansim_advance();
    }
};

int64_t virtual_node_time(void *clock)
{
    return static_cast<platform::VirtualClock *>(clock)->now().count();
}

// The simulated CAN instrument: a LYRA bus (ramp generator, LED, Triple PZT, dual
// brush motor) behind the bridge the stand-in lists first.
constexpr const char *canInstrument = "lyra";
constexpr int canPointsKHz = 40; // a whole 16384-point block plays in 410 ms

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(qx::platform::clock().now()).count();
}

// The Tundra board of the real-time I/O stand-in, in the host's process: unit 0.  It
// scales the ramp points by gain / 4095 into DAC counts of at most 15883 on loading:
// its ramps step 3000 points a quarter fringe at gain 4095, and one DAC count of its
// scanner is a 3000th of a quarter fringe (an eighth of a wavelength of travel).
constexpr const char *tundraUnits = "0=tundra";
constexpr int tundraQuarterFringe = 3000, tundraRampGain = 4095;
constexpr double tundraUmPerCount = SimModel::wavelength / 8 / tundraQuarterFringe;

int64_t qx_clock_ns(void *)
{
    return now_ns();
}

} // namespace

std::optional<SimFamily> family_from_name(std::string_view name)
{
    for (const auto &i : families)
        if (name == i.name)
            return i.family;
    return std::nullopt;
}

const char *family_name(SimFamily family)
{
    return info(family).name;
}

const std::vector<SimFamily> &all_families()
{
    static const std::vector<SimFamily> list = [] {
        std::vector<SimFamily> l;
        for (const auto &i : families)
            l.push_back(i.family);
        return l;
    }();
    return list;
}

std::string family_unavailable(SimFamily family)
{
    if (!power_on_built(family))
        return std::string("the ") + family_name(family) + " power-on is not in this build of the library";
    if (!board_family(family) && family != SimFamily::can && family != SimFamily::tundra)
        return std::string("the simulator does not build ") + family_name(family) + " instruments yet";
    return {};
}

SimInstrument::SimInstrument(const Options &options) : options_(options)
{
    if (std::string why = family_unavailable(options.family); !why.empty())
        throw std::runtime_error(why);
    const bool can = options.family == SimFamily::can, tundra = options.family == SimFamily::tundra;
    if (can || tundra)
        options_.scannerSocket = false; // the bus or board lives in the host's process, not here
    if (options.virtualClock) {
        clock_ = can ? std::make_unique<CanBusClock>() : std::make_unique<platform::VirtualClock>();
        // The board answers from its own thread: a wait for its bytes may take this
        // much real time before virtual time moves on.
        clock_->set_real_grace(std::chrono::milliseconds(400));
        scopedClock_ = std::make_unique<platform::ScopedClock>(*clock_);
    }
    std::string pattern = (fs::temp_directory_path() / "qx-sim-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a directory in " + fs::temp_directory_path().string());
    dir_ = pattern;
    try {
        if (can) {
            cansim_reset();
            if (cansim_select_instrument(canInstrument) != 0)
                throw std::runtime_error("the CAN simulator has no lyra instrument");
            if (clock_)
                cansim_set_time_source(virtual_node_time, clock_.get());
            write_configuration();
            return;
        }
        if (tundra) {
            // This process's board plays on the qx clock (a host here runs on it too).
            rtiosim_reset();
            if (rtiosim_set_units(tundraUnits) != 0)
                throw std::runtime_error("the real-time I/O simulator has no tundra board");
            rtiosim_set_time_source(qx_clock_ns, nullptr);
            write_configuration();
            return;
        }
        board_ = std::make_unique<BoardEmulator>(*board_family(options.family));
        const FamilyInfo &fi = info(options.family);
        board_->with_state([&](BoardState &s) {
            s.system = static_cast<uint8_t>(fi.sysType);
            s.instrBd = static_cast<uint8_t>(qx::serial::board_of_family(*board_family(options.family)));
            s.serial = SimModel::serial;
            s.sysDate = SimModel::date;
            s.camera = SB_CAM_XC77CE;
            s.light = SB_LIGHT_HENE;
        });
        board_->set_light_regulation([this](int target) { return regulated_level(target); });
        if (options.family == SimFamily::kst) {
            // The wave monitor on its own link, calibrated with its extended
            // calibration, its laser on; the board's trigger starts its sweeps.
            wm_ = std::make_unique<WaveMonitorEmulator>();
            wm_->with_state([](WaveMonitorState &w) {
                w.laserOn = w.laserTarget = true;
                w.frameRate = SimModel::tuningCameraRate;
            });
            board_->set_tuning_trigger([w = wm_.get()](int64_t ns) { return w->start_sweep(ns); });
        }
        write_configuration();
        if (options_.scannerSocket)
            scanner_ = std::make_unique<ScannerSocket>(
                dir_ + "/scanner.sock", ScannerSocket::Answers{[this](long n) { return grab_frame_z(n); },
                                                               [this] { return light_output(); },
                                                               [this] {
                                                                   std::lock_guard l(cameraLock_);
                                                                   std::string text;
                                                                   for (const auto &c : cameraCommands_)
                                                                       text += (text.empty() ? "" : ";") + c;
                                                                   return text;
                                                               }});
    } catch (...) {
        scanner_.reset();
        scale_.reset();
        stage_.reset();
        board_.reset();
        wm_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        throw;
    }
}

SimInstrument::~SimInstrument()
{
    if (attached_) {
        fgsim::set_grab_z_source(nullptr);
        fgsim::set_light_source(nullptr);
        fgsim::set_time_source(nullptr);
        fgsim::set_wait(nullptr);
        acquisition::set_library_dir("");
        for (auto &[name, value] : savedEnv_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        common::reset_directories();
    }
    scanner_.reset();
    if (scale_)
        scale_->stop();
    scale_.reset();
    if (stage_)
        stage_->stop();
    stage_.reset();
    if (board_)
        board_->stop();
    board_.reset(); // before the wave monitor its trigger reaches
    if (wm_)
        wm_->stop();
    wm_.reset();
    if (options_.family == SimFamily::can) {
        cansim_set_time_source(nullptr, nullptr);
        cansim_reset(); // stops the library's thread
    }
    if (options_.family == SimFamily::tundra)
        rtiosim_reset(); // the board and its time source go
    std::error_code ec;
    fs::remove_all(dir_, ec);
    scopedClock_.reset();
}

bool SimInstrument::camera(const std::string &command, std::string &why)
{
    // Checked (and applied to a camera in this process); kept for one elsewhere.
    if (!fgsim::control(command, why))
        return false;
    std::lock_guard l(cameraLock_);
    cameraCommands_.push_back(command);
    std::istringstream ws(command);
    std::string word;
    ws >> word;
    if (word == "size" || word == "bits") {
        double a = 0, b = 0; // whole numbers in range: the camera took them
        ws >> a >> b;
        if (word == "size") {
            cameraWidth_ = static_cast<int>(a);
            cameraHeight_ = static_cast<int>(b);
        } else {
            cameraBits_ = static_cast<int>(a);
        }
        write_camera_files();
    }
    return true;
}

void SimInstrument::write_camera_files()
{
    const fs::path dir(dir_);
    // One frame grabber, one camera, one measurement mode at the ramps' rate.  The
    // SIM keys describe the surface: a tilted plane, slightly curved, with a step.
    std::ostringstream ini;
    // A buffer for every frame of a grab: a KST's tuning sweeps take 400 or 1600.
    ini << "[ACQDEVICE1]\nNAME=Simulated grabber\nMODULE=pulsaracq.dll\nGRAB DATA BUFFERS="
        << (wm_ ? 1600 : 16) << "\n"
        << "[ACQDEVICE1 INPUT1]\nNAME=Simulated camera\nPIXEL SIZE=7.4\n"
        << "[ACQDEVICE1 INPUT1 MODE1]\nNAME=" << cameraWidth_ << "x" << cameraHeight_
        << "\nMAX USER WIDTH=" << cameraWidth_ << "\nMAX USER HEIGHT=" << cameraHeight_
        << "\nDATA RESOLUTION=" << cameraBits_ << "\nDATA RATE=" << camera_rate()
        << "\nX DATA SCALE=1\nY DATA SCALE=1\nDATA INTERLACE=0\nHORZ. PERIOD=63.5\nVERT. PERIOD=40\n"
        << "PIXEL CLOCK=14318000\nMAN SHUTTER=3\n"
        << "SIM WAVELENGTH=" << SimModel::wavelength << "\nSIM FRINGES X=" << SimModel::fringesX
        << "\nSIM FRINGES Y=" << SimModel::fringesY << "\nSIM CURVATURE=" << SimModel::curvature
        << "\nSIM STEP=" << SimModel::stepHeight << "\nSIM STEP AT=" << SimModel::stepAt
        << "\nSIM WIDTH=" << cameraWidth_ << "\nSIM HEIGHT=" << cameraHeight_ << "\nSIM BITS=" << cameraBits_
        << "\nSIM BAD PIXEL FILE=" << (dir / badPixelFile).string() << "\n";
    write_text(dir / "ZoDer.ini", ini.str());
    // The camera's bad pixels, in the instrument's bad-pixel file: dead ones.
    std::ostringstream bpix;
    bpix << "# kind: dead\n[ 0 0 " << cameraWidth_ << " " << cameraHeight_ << " " << camera_rate() << "\n";
    for (const auto &p : SimModel::badPixels)
        if (p[0] < cameraWidth_ && p[1] < cameraHeight_)
            bpix << p[0] << " " << p[1] << "\n";
    write_text(dir / badPixelFile, bpix.str());
}

void SimInstrument::write_configuration()
{
    const fs::path dir(dir_);
    const FamilyInfo &fi = info(options_.family);
    fs::create_directory(dir / "ramps");
    // The FTP scanner is a PIFOC: its power-on sets the PIFOC's rest level from the
    // bipolar ('b') ramps of the set.
    const bool ftp = options_.family == SimFamily::ftp, can = options_.family == SimFamily::can,
               tundra = options_.family == SimFamily::tundra;
    if (tundra)
        write_ramp_library(ramps_dir(), SimModel::serial, 'p', 1, tundraQuarterFringe, tundraRampGain);
    else
        write_ramp_library(ramps_dir(), SimModel::serial, ftp ? 'b' : 'p', can ? canPointsKHz : 1);

    // The stage's controller, configured from the file the library reads too.
    write_text(dir / "stage.cfg", stage_config);
    mc_config_t stage{};
    if (int rc = qx::motion::read_config_file((dir / "stage.cfg").c_str(), &stage, nullptr); rc != 0)
        throw std::runtime_error(std::string("stage.cfg: ") + u_error_name(rc));
    stage_ = std::make_unique<MotionEmulator>(stage);
    mc_config_free(&stage);
    // A glass scale on X read by a Metronics display, in millimetres.
    scale_ = std::make_unique<ReadoutEmulator>(ReadoutKind::metronics);
    scale_->set_mm_source([m = stage_.get()] { return m->axis(0).pos / stageCountsPerInch * 25.4; });

    // The calibration the board's stored identity matches.
    std::ostringstream cal;
    cal << "# Kelm System Calibration File\n"
        << "InstrName             \"qx-sim " << fi.name << "\"\n"
        << fi.sysName << "  " << SimModel::date / 100 << "  " << SimModel::date % 100 << "  "
        << SimModel::serial << "\n"
        << "Version               Matrox  2  " << fi.boardName << "\n";
    if (can)
        cal << "MacAddress            00  1A  2B  3C  4D  5E\n" // the simulated bridge
            << "Pifoc                 " << SimModel::serial << "  1.000000  0.000000\n";
    else if (board_)
        cal << "InstrComm             " << board_->port_path() << "\n";
    cal << "Camera Type           XC77CE\n"
        << "Light HeNe            " << SimModel::wavelength << "\n"
        << "LLC Range             0  " << fi.llcMax << "  0  90\n"
        << "LLC Target            " << SimModel::llcTarget << "\n"
        << "PztPwr                200\n"
        << "MotionCtrl            " << (dir / "stage.cfg").string() << "  " << stage_->port_path() << "\n"
        << "PosInstr              METRONICS  " << scale_->port_path() << "\n";
    if (wm_)
        // The wave monitor's link, its own path difference, one MHz of tuning range a
        // unit of ramp gain, and limits that leave the monitor's own to bind.
        cal << "wmComm                " << wm_->port_path() << "\n"
            << "wmMonOPD              25.500000\n"
            << "wmSysGain             1.000000\n"
            << "wmTuneRange           0.000  150.000\n"
            << "wmTuneRate            0.000  100.000\n";
    if (ftp) {
        // A PIFOC without leakage book-keeping (gain 1, no leakage), the materials
        // file, the log in the configuration directory and the data as grabbed.
        write_text(dir / "FtpMaterials.txt", "## Kaltrane FTP Materials File - Format 1\n"
                                             "\"Aluminum\"  1.2  7.0  0.03  0  0  0  0\n"
                                             "\"Glass BK7\" 1.5168  0  3.14159  0  0  0  0\n");
        cal << "Pifoc                 " << SimModel::serial << "  1.000000  0.000000\n"
            << "FTPMaterials          " << (dir / "FtpMaterials.txt").string() << "\n"
            << "FTPLog                FtpLog.txt\n"
            << "InvertData            0\n";
    }
    if (tundra)
        cal << "InvertData            0\n";
    write_text(dir / "system.cal", cal.str());

    write_camera_files();

    // The stand-in libraries under the names the acquisition loads.
    fs::create_symlink(stand_in(QX_SIM_FG_LIBRARY, "libZoDer.so"), dir / "libZoDer.so");
    fs::create_symlink(stand_in(QX_SIM_LD_LIBRARY, "libpulsaracq.so"), dir / "libpulsaracq.so");
    // And what they are linked with: their run path ($ORIGIN) means this folder when
    // a host loads them through the links.
    fs::create_symlink(stand_in(QX_SIM_FGSIM_LIBRARY, "libqx_fgsim.so"), dir / "libqx_fgsim.so");
    if (tundra)
        rtioLibrary_ = stand_in(QX_SIM_RTIO_LIBRARY, "libqx_rtio.so");
}

std::vector<std::pair<std::string, std::string>> SimInstrument::environment() const
{
    std::vector<std::pair<std::string, std::string>> env{{"QX_CONFIG_DIR", dir_},
                                                         {"QX_RAMPS_DIR", ramps_dir()},
                                                         {"SystemRoot", dir_},
                                                         {"QX_LOCK_DIR", dir_},
                                                         {"LD_LIBRARY_PATH", dir_}};
    if (scanner_)
        env.emplace_back("FGSIM_SCANNER", scanner_->path());
    if (options_.family == SimFamily::can)
        env.emplace_back("QX_CANSIM_INSTRUMENT", canInstrument);
    if (options_.family == SimFamily::tundra) {
        // The host loads the board's driver: its own copy of the board plays there,
        // on the real clock.
        env.emplace_back("QX_RTIO_LIBRARY", rtioLibrary_);
        env.emplace_back("QX_RTIOSIM_UNITS", tundraUnits);
        env.emplace_back("QX_RTIOSIM_CLOCK", "real");
    }
    return env;
}

void SimInstrument::attach_host()
{
    for (const auto &[name, value] : environment()) {
        if (name == "LD_LIBRARY_PATH" || name == "QX_RTIOSIM_CLOCK")
            continue; // the loader read it at start; the library folder is set below; the
                      // board here runs on the qx clock
        if (!savedEnv_.count(name)) {
            const char *old = std::getenv(name.c_str());
            savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    if (!savedEnv_.count("PULSARRES")) {
        const char *old = std::getenv("PULSARRES");
        savedEnv_["PULSARRES"] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv("PULSARRES");
    common::reset_directories();
    acquisition::set_library_dir(dir_);
    fgsim::reset();
    if (clock_)
        fgsim::set_wait([c = clock_.get()](int ms) { c->sleep_for(std::chrono::milliseconds(ms)); });
    fgsim::set_grab_z_source([this](long index) { return grab_frame_z(index); });
    fgsim::set_light_source([this] { return light_output(); });
    fgsim::set_time_source([] { return static_cast<double>(now_ns()) / 1e9; });
    attached_ = true;
}

long long SimInstrument::virtual_ms() const
{
    return clock_ ? std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now()).count() : 0;
}

double SimInstrument::light_range() const
{
    return info(options_.family).llcMax;
}

double SimInstrument::camera_rate() const
{
    return options_.family == SimFamily::kst ? SimModel::tuningCameraRate : SimModel::cameraRate;
}

// The camera is triggered by the ramp: frame n of a grab is exposed (n + 1/2) frame
// periods after the ramp's start, for the first grab after that start.  Any other
// grab sees the scanner where it stands now.  A KST's scanner stands still while its
// laser sweeps: the tuning reached at the exposure shows as the equivalent travel.
double SimInstrument::grab_frame_z(long index)
{
    if (options_.family == SimFamily::tundra)
        return tundra_frame_z(index);
    if (!board_)
        return can_frame_z(index);
    const auto start = board_->ramp_start_ns();
    if (index == 0) {
        triggered_ = start && start != lastGrabStart_;
        if (triggered_)
            lastGrabStart_ = start;
        if (triggered_ && silentMidScan_.exchange(false))
            board_->set_standing_fault(Fault::silence);
    }
    int64_t at = now_ns();
    if (triggered_ && lastGrabStart_)
        at = *lastGrabStart_ + static_cast<int64_t>((static_cast<double>(index) + 0.5) * 1e9 / camera_rate());
    double z = board_->scanner_position_at(at) * SimModel::umPerCount;
    if (wm_)
        z += SimModel::tuningPathDifference * wm_->tuning_hz_at(at) * SimModel::wavelength /
             (2 * SimModel::lightSpeed);
    return z;
}

// The CAN ramp generator's play, by the same rule, on node time.
double SimInstrument::can_frame_z(long index)
{
    int64_t start = 0;
    uint16_t point = 0;
    const bool playing = cansim_ramp_point_at(CAN_NODE_ID_RAMP, now_ns(), &point, &start) != 0;
    if (index == 0) {
        triggered_ = playing && start != lastGrabStart_;
        if (triggered_)
            lastGrabStart_ = start;
        if (triggered_ && bridgeLostMidScan_.exchange(false))
            for (const char *f : {"CAN_SDORead", "CAN_SDOWrite"})
                cansim_fail_call(f, -2, 1000000); // not connected, from now on
    }
    if (!playing)
        return 0;
    if (triggered_ && lastGrabStart_)
        (void)cansim_ramp_point_at(CAN_NODE_ID_RAMP,
                                   *lastGrabStart_ + static_cast<int64_t>((static_cast<double>(index) + 0.5) *
                                                                          1e9 / SimModel::cameraRate),
                                   &point, nullptr);
    return point * SimModel::umPerCount;
}

// The Tundra board's play, by the same rule: the level it puts on the scanner's DAC.
double SimInstrument::tundra_frame_z(long index)
{
    int32_t level = 0;
    int64_t start = -1;
    const bool playing = rtiosim_tundra_scanner_at(0, now_ns(), &level, &start) != 0;
    if (index == 0) {
        triggered_ = playing && start != lastGrabStart_;
        if (triggered_)
            lastGrabStart_ = start;
        if (triggered_ && silentMidScan_.exchange(false))
            rtiosim_unplug(0); // the device goes away under the scan
    }
    if (triggered_ && lastGrabStart_)
        (void)rtiosim_tundra_scanner_at(
            0,
            *lastGrabStart_ +
                static_cast<int64_t>((static_cast<double>(index) + 0.5) * 1e9 / SimModel::cameraRate),
            &level, nullptr);
    return level * tundraUmPerCount;
}

void SimInstrument::fault_can_bridge_lost()
{
    bridgeLostMidScan_ = true;
}

void SimInstrument::fault_silent_mid_scan()
{
    silentMidScan_ = true;
}

void SimInstrument::fault_camera_timeout()
{
    fgsim::fail_call("ReadDevice", 16, 1000);
}

void SimInstrument::fault_ramp_download_nak()
{
    if (options_.family == SimFamily::tundra)
        throw std::runtime_error(ramp_nak_on_tundra);
    if (!board_)
        throw std::runtime_error("ramp-nak needs an instrument board");
    if (wm_) {
        // A KST's tuning ramps live in its board and are never downloaded: the board
        // refuses the ramp's start instead, the link's three tries of it.
        const int start = qx::serial::command_code(board_->family(), "RAMP_START");
        for (int i = 0; i < 3; ++i)
            board_->inject_on(start, Fault::nak);
        return;
    }
    const int code = qx::serial::ramp_data_code(board_->family());
    // The link repeats a refused frame three times, and the download a refused block
    // once more.
    for (int i = 0; i < 6; ++i)
        board_->inject_on(code, Fault::nak);
}

void SimInstrument::fault_wave_monitor_silent()
{
    if (!wm_)
        throw std::runtime_error("wave-monitor-silent needs a wave monitor (kst)");
    wm_->with_state([](WaveMonitorState &w) { w.silentFrom = "RR="; });
}

const char *const SimInstrument::ramp_nak_on_tundra =
    "ramp-nak: the Tundra board takes its ramps into its memory through its registers; "
    "there is no serial ramp download to refuse";

namespace {

const char *const instrument_heading =
    "Instrument commands (one a line; each answer ends with \"ok\" or \"error: ...\").  A fault\n"
    "is once (it strikes once, then is gone) or lasting (until \"clear\"):\n"
    "  env                      prints the environment a host needs\n";

const char *const board_faults_help =
    "  scan-silence             once armed: the board falls silent at the next scan's first\n"
    "                           frame and stays silent until \"clear\" (the host's camera must\n"
    "                           reach qx-sim: FGSIM_SCANNER)\n"
    "  ramp-nak                 once: the next ramp download's points are refused with NAK\n";

const char *const kst_faults_help =
    "  wave-monitor-silent      kst, lasting: the wave monitor falls silent at the next ramp\n"
    "                           request\n"
    "  wm COMMAND               kst: a wave monitor command of qx-sim-serial (fault silence,\n"
    "                           set laser 0, set silent-from RR=, ...)\n";

const char *const can_faults_help =
    "  can-bridge-lost          once armed: the CAN bridge is lost at the next scan's first\n"
    "                           frame, until \"clear\" (needs the bus and camera in one process:\n"
    "                           qx-session --sim can)\n";

const char *const tundra_faults_help =
    "  scan-silence             once: the board's device goes away at the next scan's first\n"
    "                           frame, until the next power-on or \"clear\" (needs the board and\n"
    "                           camera in one process: qx-session --sim tundra)\n"
    "  ramp-nak                 refused: the Tundra board has no serial ramp download\n";

const char *const common_tail_help =
    "  camera-timeout           lasting: frame reads time out (needs the camera in this process;\n"
    "                           a host elsewhere sets FGSIM_FAIL=ReadDevice:16:1000 and removes\n"
    "                           it to end it, each at its next acquisition start-up)\n"
    "  camera COMMAND           a camera command (below) for the host's camera\n"
    "  clear                    ends every fault above and the board's (\"fault ... always\")\n"
    "  help                     this list\n"
    "  quit                     ends qx-sim\n";

const char *const board_heading =
    "Board commands (the emulated instrument board's, as qx-sim-board takes them; not on\n"
    "tundra or can):\n";

} // namespace

std::string SimInstrument::control_help(std::optional<SimFamily> family)
{
    std::string help = instrument_heading;
    const bool all = !family;
    const bool board = all || (*family != SimFamily::tundra && *family != SimFamily::can);
    if (board)
        help += board_faults_help;
    if (all || *family == SimFamily::kst)
        help += kst_faults_help;
    if (all || *family == SimFamily::can)
        help += can_faults_help;
    if (all || *family == SimFamily::tundra)
        help += tundra_faults_help;
    help += common_tail_help;
    help += fgsim::control_help;
    if (board) {
        help += board_heading;
        help += board_commands_help;
    }
    return help;
}

bool SimInstrument::control(const std::string &line, std::string &reply)
{
    const ControlChannel channel{control_help(options_.family),
                                 [this](const std::string &l, std::string &r) { command(l, r); }};
    return control_line(channel, line, reply);
}

void SimInstrument::clear_faults()
{
    silentMidScan_ = false;
    bridgeLostMidScan_ = false;
    if (board_)
        board_->clear_faults();
    if (wm_)
        (void)wm_->control("clear");
    if (attached_) {
        fgsim::clear_faults();
        if (options_.family == SimFamily::can)
            for (const char *f : {"CAN_SDORead", "CAN_SDOWrite"})
                cansim_fail_call(f, 0, 0);
        if (options_.family == SimFamily::tundra)
            rtiosim_replug(0);
    }
}

void SimInstrument::command(const std::string &line, std::string &reply)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "env") {
        for (const auto &[name, value] : environment())
            reply.append(name).append("=").append(value).append("\n");
        reply += "ok\n";
        return;
    }
    if (word == "clear" && control_words(line).size() == 1) {
        clear_faults();
        reply += "ok\n";
        return;
    }
    if (word == "camera") {
        std::string rest, why;
        std::getline(in >> std::ws, rest);
        if (!camera(rest, why)) {
            reply += "error: camera " + rest + ": " + why + "\n";
            return;
        }
        reply += "ok\n";
        return;
    }
    if (word == "camera-timeout") {
        fault_camera_timeout();
        reply += "ok\n";
        return;
    }
    if (word == "can-bridge-lost") {
        if (options_.family != SimFamily::can || !attached_) {
            // The bus and the camera that notices the scan live in the host's process.
            reply += "error: can-bridge-lost needs the can instrument and its host in this process "
                     "(qx-session --sim can --fault can-bridge-lost)\n";
            return;
        }
        fault_can_bridge_lost();
        reply += "ok\n";
        return;
    }
    if (options_.family == SimFamily::tundra) {
        tundra_command(word, reply);
        return;
    }
    if (!board_) {
        reply += "error: " + word + " needs an instrument board (the CAN bus lives in the host's process)\n";
        return;
    }
    if (word == "wave-monitor-silent" || word == "wm") {
        if (!wm_) {
            reply += "error: " + word + " needs a wave monitor (kst)\n";
            return;
        }
        if (word == "wave-monitor-silent") {
            fault_wave_monitor_silent();
        } else {
            std::string rest;
            std::getline(in, rest);
            if (!wm_->control(rest)) {
                reply += "error: the wave monitor does not understand:" + rest + "\n";
                return;
            }
        }
        reply += "ok\n";
        return;
    }
    if (word == "scan-silence") {
        fault_silent_mid_scan();
        reply += "ok\n";
        return;
    }
    if (word == "ramp-nak") {
        fault_ramp_download_nak();
        reply += "ok\n";
        return;
    }
    (void)control_command(*board_, line, reply);
}

// The Tundra board lives in the host's process (it loads the board's driver): faults
// reach it only when the host runs here, and it has no serial board commands.
void SimInstrument::tundra_command(const std::string &word, std::string &reply)
{
    if (word == "ramp-nak") {
        reply += std::string("error: ") + ramp_nak_on_tundra + "\n";
    } else if (word == "scan-silence" && attached_) {
        fault_silent_mid_scan();
        reply += "ok\n";
    } else if (word == "scan-silence") {
        reply += "error: scan-silence needs the tundra board and its host in this process "
                 "(qx-session --sim tundra --fault scan-silence)\n";
    } else {
        reply += "error: " + word +
                 " is not a command of the tundra instrument (its board lives in the "
                 "host's process)\n";
    }
}

} // namespace qx::sim
