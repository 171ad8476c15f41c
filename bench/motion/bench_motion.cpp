// The serial motion controller against its floor, and the configuration reader
// against a plain line split, each pair in one run.
//   BM_MoveAndRead: an absolute move and a position read from the controller (MV,
//     ACK; RP, ACK, reply) with the emulator on a pty.
//   BM_RawLines: the same five lines over a pty, answered by a thread that writes
//     back canned answers: what the machine costs without qx.
//   BM_PointsTwoAxes / BM_RawPointsTwoAxes: mc_points to two axes (one MV line each,
//     acknowledged) against the same two lines answered by canned ACKs.
//   BM_ReadConfig / BM_SplitLines: mc_read_config of an 8-axis file that uses every
//     keyword, against reading the same file line by line.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench_stage.h"
#include "motion/motion_internal.h"
#include "motion_emulator.h"
#include "qx/devthread.h"
#include "qx/serial.h"

namespace {

// Every message is framed by the emulator and ends in a newline. exchange and CannedController
// count messages by '\n', so each framed message is exactly one line to them.
std::string framed(const std::string &text)
{
    return qx::sim::MotionEmulator::frame(text) + "\n";
}

const char *kStage = "AXIS 0\nNAME X\nGOT_AXIS 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
                     "MICROSTEP 8\nCONFIG BENCH 1 0\n";

// Writes text to /tmp/qx-bench-<pid>-<name> and returns the path. The pid keeps runs in separate
// processes apart. The caller removes the file.
std::string temp_file(const std::string &name, const std::string &text)
{
    std::string path = "/tmp/qx-bench-" + std::to_string(::getpid()) + "-" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

// The serial controller's emulator on a pty, opened through mc_init with the stage
// in text, each axis in program mode with a home; closed and removed on destruction.
class SerialStage {
  public:
    // Each step runs only if the one before it succeeded: parse the file, build the emulator from
    // the parsed configuration, then mc_init on the emulator's port. Then joysticks go off, and
    // each of the first axes axes is put in mode 1 with home set. The first failure records its
    // name in error_ and returns, so error() is null only when every step passed.
    SerialStage(const char *name, const char *text, int axes) : path_(temp_file(name, text))
    {
        mc_config_t cfg;
        if (qx::motion::read_config_file(path_.c_str(), &cfg, nullptr) != 0) {
            error_ = "configuration";
            return;
        }
        emu_ = std::make_unique<qx::sim::MotionEmulator>(cfg);
        dev_init_cntrl(1);
        // Zero-filled by the calloc hook, so mc_init starts from an empty description.
        si_.motionCtrlInfo = static_cast<mc_info_t *>(u_calloc_hook(1, sizeof(mc_info_t)));
        if (mc_init(&si_, path_.c_str(), emu_->port_path().c_str(), 1, 0) != 0) {
            error_ = "mc_init";
            return;
        }
        mc_ops.disable_joystick(mci(), MC_ALL_AXES);
        for (uint16_t a = 0; a < axes; ++a) {
            mc_ops.set_mode(mci(), a, 1);
            // Sets the home field directly, without sending any homing command to the emulator.
            mci()->axis[a].home = 1;
        }
    }
    // Closing runs only when the emulator was built, that is, when the configuration parsed. The
    // scratch file is removed in every case.
    ~SerialStage()
    {
        if (emu_) {
            emu_->stop();
            qx_bench::close_motion(si_);
        }
        std::remove(path_.c_str());
    }
    SerialStage(const SerialStage &) = delete;
    SerialStage &operator=(const SerialStage &) = delete;
    // Null when the stage is ready, else what failed.
    const char *error() const { return error_; }
    mc_info_t *mci() { return si_.motionCtrlInfo; }
    qx::sim::MotionEmulator &emu() { return *emu_; }

  private:
    std::string path_;
    std::unique_ptr<qx::sim::MotionEmulator> emu_;
    // Refers to the process-wide sysInfo[0]. Any two SerialStage objects alive at once would share
    // it, so benchmarks create one at a time.
    sys_info_t &si_ = sysInfo[0];
    const char *error_ = nullptr;
};

void BM_MoveAndRead(benchmark::State &state)
{
    SerialStage stage("stage.cfg", kStage, 1);
    if (stage.error()) {
        state.SkipWithError(stage.error());
        return;
    }
    mc_info_t *mci = stage.mci();
    // The sign of target flips each iteration, so the axis goes back and forth between +0.001 and
    // -0.001. Consecutive moves are never to the position already held.
    float target = 0.001f, pos = 0;
    for (auto _ : state) {
        if (mc_ops.move(mci, 0, target) != 0)
            state.SkipWithError("move");
        mci->axis[0].ipos = MC_IPOS_EMPTY; // read it from the controller
        if (mc_get_pos(mci, 0, &pos) != 0)
            state.SkipWithError("read");
        target = -target;
        benchmark::DoNotOptimize(pos);
    }
}
// Real time is needed because most of each iteration is spent waiting on the pty and the emulator,
// which the calling thread's CPU time would not show.
BENCHMARK(BM_MoveAndRead)->UseRealTime();

// Writes all of text to fd; reads until count line ends have come.
void exchange(int fd, const std::string &text, int count)
{
    (void)!::write(fd, text.data(), text.size());
    // The write's result is discarded. poll waits up to 1000 ms at a time, and the loop keeps
    // going until count newlines have been read, however many timeouts pass. A read that returns a
    // negative count adds nothing.
    char buf[256];
    int seen = 0;
    while (seen < count) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1000);
        ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i)
            seen += buf[i] == '\n';
    }
}

// A pty whose far end answers each line as the controller would, from canned text:
// ACK, and for "RP" the positions too.
class CannedController {
  public:
    // The peer thread starts in the initializer list. It uses pty_ and stop_, which are declared
    // before peer_ and so already exist. It never touches h_, which is set afterwards.
    CannedController()
        : peer_([this] {
              const std::string ack = framed("\x06");
              const std::string reply = framed("RP 16 0 0 0 0 0");
              pollfd p{pty_.master_fd(), POLLIN, 0};
              char buf[256];
              std::string line;
              while (!stop_) {
                  // The 20 ms poll timeout bounds how long the thread takes to see stop_ after the
                  // destructor sets it.
                  if (::poll(&p, 1, 20) <= 0)
                      continue;
                  ssize_t n = ::read(pty_.master_fd(), buf, sizeof buf);
                  for (ssize_t i = 0; i < n; ++i) {
                      if (buf[i] != '\n') {
                          line.push_back(buf[i]);
                          continue;
                      }
                      // A line starting with "RP" gets the ACK followed by the position reply,
                      // which is two line ends. Every other line gets the ACK alone, which is one.
                      const std::string out = line.rfind("RP", 0) == 0 ? ack + reply : ack;
                      pty_.write(out.data(), out.size());
                      line.clear();
                  }
              }
          })
    {
        // The host side opens the slave end through the same serial layer and line settings the
        // controller's port uses, so the floor pays the same tty costs.
        sio_open(pty_.slave_path().c_str(), &h_);
        sio_init(h_, nullptr); // the line settings the controller's port gets
    }
    ~CannedController()
    {
        // stop_ is set before joining, so the thread can leave its loop. The port is closed only
        // after the thread has ended.
        stop_ = true;
        peer_.join();
        sio_close(&h_);
    }
    // The serial handle is used directly as the file descriptor exchange writes to and reads from.
    int fd() const { return static_cast<int>(h_); }

  private:
    qx::sim::Pty pty_;
    std::atomic<bool> stop_{false};
    std::thread peer_;
    sio_handle_t h_ = INVALID_HANDLE_VALUE;
};

void BM_RawLines(benchmark::State &state)
{
    CannedController peer;
    // mv waits for one line end (the ACK) and rp for two (the ACK and the reply). These are the
    // five lines BM_MoveAndRead exchanges, in the same order.
    const std::string mv = framed("MV 0 16"), rp = framed("RP ");
    for (auto _ : state) {
        exchange(peer.fd(), mv, 1);
        exchange(peer.fd(), rp, 2);
    }
}
BENCHMARK(BM_RawLines)->UseRealTime();

const char *kTwoAxes = "AXIS 0\nNAME X\nGOT_AXIS 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
                       "MICROSTEP 8\nAXIS 1\nNAME Y\nGOT_AXIS 1\nSTEPS_PER_REV 200\n"
                       "PITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nCONFIG BENCH 1 0\n";

// mc_points to X and Y at once: one MV line per axis, each acknowledged.
void BM_PointsTwoAxes(benchmark::State &state)
{
    SerialStage stage("stage2.cfg", kTwoAxes, 2);
    if (stage.error()) {
        state.SkipWithError(stage.error());
        return;
    }
    mc_info_t *mci = stage.mci();
    mci->settle_ms = 0; // the settling pause is the caller's choice, not the link's cost
    // Lines recorded during set-up are dropped, so the check after the loop sees only the timed
    // calls.
    stage.emu().clear_lines();
    float step = 0.001f;
    for (auto _ : state) {
        // Every axis is MC_NO_VALUE except X and Y. Y gets the opposite of X, and both flip sign
        // each iteration.
        float targets[MC_MAX_AXES];
        for (float &t : targets)
            t = MC_NO_VALUE;
        targets[0] = step;
        targets[1] = -step;
        if (mc_points(mci, targets) != 0)
            state.SkipWithError("mc_points");
        step = -step;
    }
    // Exactly the two move lines a call, so the floor below is the same traffic.
    const auto lines = stage.emu().host_lines();
    // Counts the lines that start with "MV ". The check passes only if every line is one and there
    // are two per iteration; for example, 1000 iterations must leave exactly 2000 lines, all of
    // them moves.
    std::size_t moves = 0;
    for (const auto &line : lines)
        moves += line.rfind("MV ", 0) == 0;
    if (moves != lines.size() || moves != 2 * static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("mc_points sent other lines than one MV per axis");
}
BENCHMARK(BM_PointsTwoAxes)->UseRealTime();

// The same two move lines written directly and answered by canned ACKs.
void BM_RawPointsTwoAxes(benchmark::State &state)
{
    CannedController peer;
    // The same line shapes BM_PointsTwoAxes sends: one MV per axis, each answered by a single ACK.
    const std::string x = framed("MV 0 16"), y = framed("MV 1 -16");
    for (auto _ : state) {
        exchange(peer.fd(), x, 1);
        exchange(peer.fd(), y, 1);
    }
}
BENCHMARK(BM_RawPointsTwoAxes)->UseRealTime();

// An 8-axis file with every keyword.
std::string full_config()
{
    // Lines repeated for each of the eight axes.
    static const char *const axis_lines[] = {"GOT_AXIS 1",
                                             "GOT_ENCODER 0",
                                             "GOT_LIMITS 1",
                                             "HOME_DIR 0",
                                             "LIMIT_POL 1",
                                             "LIMIT_DELAY 2",
                                             "HOME_TYPE 1",
                                             "STEPS_PER_REV 200",
                                             "PITCH_GEARRATIO 10 REVS_PER_IN",
                                             "MULT 16",
                                             "VERSION 3",
                                             "TRAVEL 0 -1 1",
                                             "HOME_LIMIT_POS 5",
                                             "PROG_ACCEL 50",
                                             "PROG_RATE 8000",
                                             "MAN_ACCEL 40",
                                             "STOP_ACCEL 40",
                                             "HOME_ACCEL 40",
                                             "MAN_RATE 4000",
                                             "HOME_RATE 4000",
                                             "MAN_SS_RATE 100",
                                             "PROG_SS_RATE 100",
                                             "FINE_RATE 200",
                                             "AVOID_HI 100",
                                             "AVOID_LO 50",
                                             "DRIVE_LOW 1",
                                             "DRIVE_OFF 1",
                                             "DRIVE_ON 1",
                                             "DRIVE_REV 0",
                                             "DRIVE_VCC 1",
                                             "ENC_REV 0",
                                             "MAN_REV 0",
                                             "PROG_REV 0",
                                             "PD_TIME 10",
                                             "STICK_CROSS 10",
                                             "STICK_DEAD 4",
                                             "STICK_K 2",
                                             "JOYSTICK LEFT_H",
                                             "LIMIT_LOC 1000",
                                             "HOME_LOC 100",
                                             "BACKLASH 10",
                                             "ENC_STEPS 0.1 MICRONS",
                                             "CAN_CLOSED_LOOP 0",
                                             "MICROSTEP 8",
                                             "PMAC_BOARD 0",
                                             "AXIS_GROUP 1",
                                             "AXIS_COMP comp.txt",
                                             "ENC_AXIS_NUM 255",
                                             "MOTOR_MODE 1",
                                             "MOTOR_TYPE 1",
                                             "ROTARY_STAGE 0",
                                             "ANGLE_STAGE 0",
                                             "PARK_AIR_STAGE 0",
                                             "AVG_CURR 1.5",
                                             "PEAK_CURR 3",
                                             "HOME_ZERO 0",
                                             "FOLLOW_WARN 100",
                                             "FOLLOW_ERROR 200",
                                             "ENC_DECODE 3",
                                             "GOT_DRIVER 1",
                                             "PD_PERCENT 50",
                                             "ENC_GATED_INDEX_SELECT 0",
                                             "ENC_INDEX_GATE_STATE 0",
                                             "COMMUTATION_ENABLE 0",
                                             "OUTPUT_MODE_SELECT 0",
                                             "OUTPUT_INVERT_CTRL 0",
                                             "POWER_UP_MODE 0",
                                             "DEADBAND_GAIN_FACTOR 0",
                                             "FIRST_PHASE_OFFSET 0",
                                             "SECOND_PHASE_OFFSET 0",
                                             "DEADBAND_SIZE 1.5",
                                             "COMMAND_OUTPUT_ADDRESS 100",
                                             "POWER_ON_PHASE_POS_ADDR 100",
                                             "COMMUTATION_POS_ADDR 100",
                                             "NUM_COMMUTATION_CYCLES 4",
                                             "ENC_CTS_PER_COMMUTATION_CYCLES 1000",
                                             "COMMUTATION_PHASE_ANGLE 90",
                                             "PARK_DELAY 100",
                                             "PID_PROP_GAIN FAST 700",
                                             "PID_DER_GAIN FAST 0",
                                             "PID_VEL_FF_GAIN FAST 15050",
                                             "PID_INT_GAIN SLOW 0",
                                             "PID_ACCEL_FF_GAIN SLOW 0",
                                             "PID_INT_MODE SLOW 0",
                                             "PID_N1 FAST 0.5",
                                             "PID_N2 FAST 0",
                                             "PID_D1 FAST 0",
                                             "PID_D2 FAST 0"};
    // Lines written once, after all the axes. They include several ENC_TABLE forms, a bare axis
    // label and a comment line.
    static const char *const global_lines[] = {"CONFIG BENCH 1 0",
                                               "Z_RANGE 2",
                                               "ZT8_DISABLE 0",
                                               "EIB_DISABLE 0",
                                               "SCLK_TYPE 1",
                                               "Z_ENC_TYPE 1",
                                               "LCDMI X 1",
                                               "HJOYSTICK 0 1 -1",
                                               "VJOYSTICK 1 0 -1",
                                               "RJOYSTICK -1 -1 2",
                                               "LJOYSTICK 2 -2",
                                               "DIVISORS 1 2 3 4",
                                               "ZSTOP_DIR 1",
                                               "IN_POS_COUNT 10",
                                               "MS_ENABLED 0",
                                               "MS_AUTOSTART 0",
                                               "AF_ENABLED 0",
                                               "PARK_STAGE_ENABLED 0",
                                               "MAX_PHASE_FREQ 9000",
                                               "PHASE_CLOCK_FREQ 2",
                                               "SERVO_CLOCK_FREQ 2",
                                               "HW_CLOCK_CTRL_1_4 100",
                                               "HW_CLOCK_CTRL_5_8 100",
                                               "DAC_STROBE_WORD_1_4 100",
                                               "DAC_STROBE_WORD_5_8 100",
                                               "AF_SCALAR 5",
                                               "AF_ALLOWABLE_ERROR 5",
                                               "AF_AVERAGES 4",
                                               "AF_MAXDELTA 100",
                                               "ENC_TABLE INCREMENTAL",
                                               "ENC_TABLE PARALLEL_POS X ADDR 0x0C00 SIZE 18",
                                               "ENC_TABLE TIME_BASED ADDR 0x10 SCALE 3",
                                               "ENC_TABLE EXPONENTIAL ADDR 0x20 MAX_CHANGE 4 FILTER 2",
                                               "ENC_TABLE INTEGRATED_ANALOG BIAS 7",
                                               "LEFT_H",
                                               "# comment"};
    // Axis a is named labels[a] and given MOTOR_NUM a + 1; for example, axis 2 is named Z with
    // MOTOR_NUM 3. Only axis 7 also gets a COPY 6 line, placed before its name.
    const char labels[] = "XYZPRTAB";
    std::string text = "8-axis stage\n";
    for (int a = 0; a < 8; ++a) {
        text += "AXIS " + std::to_string(a) + "\n";
        if (a == 7)
            text += "COPY 6\n";
        text += std::string("NAME ") + labels[a] + "\nMOTOR_NUM " + std::to_string(a + 1) + "\n";
        for (const char *l : axis_lines)
            text += std::string(l) + "\n";
    }
    for (const char *l : global_lines)
        text += std::string(l) + "\n";
    return text;
}

// Counts '\n' characters. Every line full_config writes ends in one, so the result is the file's
// line count.
int count_lines(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

void BM_ReadConfig(benchmark::State &state)
{
    // The text is built once, outside the timing, so only parsing is measured.
    const std::string text = full_config();
    const std::string path = temp_file("full.cfg", text);
    mc_config_t cfg;
    for (auto _ : state) {
        if (qx::motion::read_config_file(path.c_str(), &cfg, nullptr) != 0)
            state.SkipWithError("the generated file was refused");
        // Freed every iteration, so each parse starts from a released configuration and
        // allocations do not pile up across iterations.
        mc_config_free(&cfg);
    }
    // kIsIterationInvariantRate multiplies the line count by the number of iterations and divides
    // by the elapsed time, giving lines parsed per second.
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(count_lines(text)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadConfig);

// The floor for BM_ReadConfig: the same file opened, read one character at a time, and split into
// lines, with no parsing.
void BM_SplitLines(benchmark::State &state)
{
    const std::string text = full_config();
    const std::string path = temp_file("split.cfg", text);
    for (auto _ : state) {
        std::FILE *f = std::fopen(path.c_str(), "r");
        std::string line;
        int n = 0;
        int c = 0;
        while ((c = std::fgetc(f)) != EOF) {
            if (c == '\n') {
                ++n;
                // DoNotOptimize on each line's data and on the final count keeps the compiler from
                // removing the splitting work.
                benchmark::DoNotOptimize(line.data());
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        std::fclose(f);
        benchmark::DoNotOptimize(n);
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(count_lines(text)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    std::remove(path.c_str());
}
BENCHMARK(BM_SplitLines);

// Prints nothing and returns 0. main installs it for every benchmark in this program.
int quiet(const char *, ...)
{
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The sink is installed before any benchmark runs, which is why main is written out here
    // instead of BENCHMARK_MAIN.
    u_msg_sink = quiet;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
