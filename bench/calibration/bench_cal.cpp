// Reading and writing the sample calibration files: time per file and per line
// (the "us_per_line" counter).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "calibration/cal_reader.h"
#include "calibration/record_memory.h"
#include "qx/calibration.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

// Indexed by range(0); the five names match DenseRange(0, 4).
const char *samples[] = {"xrtv_pifoc.cal", "tvr_wave_monitor.cal", "can_lyra.cal", "tundra.cal",
                         "ftp_system.cal"};

// Reads the whole file in binary so the text is passed on byte for byte.
std::string sample(int i)
{
    std::ifstream in(std::string(QX_CAL_EXAMPLES) + "/" + samples[i], std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts newlines, plus one for a last line with no newline: "a\nb" gives 2, "a\n" gives 1, ""
// gives 0.
int lines_of(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n + (!text.empty() && text.back() != '\n');
}

void per_line(benchmark::State &state, int lines)
{
    // kIsRate with kInvert turns iterations x lines x 1e-6 into seconds per million lines, that is
    // microseconds a line.
    state.counters["us_per_line"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * lines * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(samples[state.range(0)]);
}

void read_sample(benchmark::State &state)
{
    u_msg_sink = quiet;
    std::string text = sample(static_cast<int>(state.range(0)));
    sys_info_t &r = sysInfo[0];
    for (auto _ : state) {
        // The record is cleared every iteration so each read starts empty instead of adding to the
        // previous one.
        qx::cal::clear_record(r);
        int rc = qx::cal::read_cal_text(r, text);
        if (rc != 0)
            state.SkipWithError("sample does not read");
        benchmark::DoNotOptimize(rc);
    }
    per_line(state, lines_of(text));
}

void write_sample(benchmark::State &state)
{
    u_msg_sink = quiet;
    std::string text = sample(static_cast<int>(state.range(0)));
    sys_info_t &r = sysInfo[0];
    // The record is filled once before timing, so the loop times only cal_text; the line count
    // comes from the text it produces.
    qx::cal::clear_record(r);
    qx::cal::read_cal_text(r, text);
    int lines = 0;
    for (auto _ : state) {
        int result = 0;
        std::string out = qx::cal::cal_text(r, result);
        lines = lines_of(out);
        benchmark::DoNotOptimize(out);
    }
    per_line(state, lines);
}

// The whole of sb_readCal on the file: resolving, opening, reading.
void read_sample_file(benchmark::State &state)
{
    u_msg_sink = quiet;
    std::string path = std::string(QX_CAL_EXAMPLES) + "/" + samples[state.range(0)];
    for (auto _ : state) {
        // Unlike read_sample, each iteration also pays for resolving and opening the file.
        qx::cal::clear_record(sysInfo[0]);
        if (sb_readCal(0, path.c_str()) != 0)
            state.SkipWithError("sample does not read");
    }
    per_line(state, lines_of(sample(static_cast<int>(state.range(0)))));
}

// The whole of sb_writeCal: the file beside the target, flushed to disk, renamed.
void write_sample_file(benchmark::State &state)
{
    u_msg_sink = quiet;
    std::string path = std::string(QX_CAL_EXAMPLES) + "/" + samples[state.range(0)];
    qx::cal::clear_record(sysInfo[0]);
    sb_readCal(0, path.c_str());
    // One fixed target, overwritten each iteration and removed after its lines are counted.
    std::string target = "/tmp/qx_bench_cal.out";
    for (auto _ : state)
        if (sb_writeCal(0, target.c_str()) != 0)
            state.SkipWithError("cannot write");
    std::ifstream in(target);
    std::stringstream text;
    text << in.rdbuf();
    per_line(state, lines_of(text.str()));
    std::remove(target.c_str());
}

} // namespace

BENCHMARK(read_sample_file)->DenseRange(0, 4);
// The write runs are limited to 50 iterations.
BENCHMARK(write_sample_file)->DenseRange(0, 4)->Iterations(50);
BENCHMARK(read_sample)->DenseRange(0, 4);
BENCHMARK(write_sample)->DenseRange(0, 4);
BENCHMARK_MAIN();
