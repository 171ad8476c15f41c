// Frame exchange with the board emulator over a pty, against the floor of the
// machine: a raw write/read echo over a pty of the same size.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_emulator.h"
#include "common/trace.h"
#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/serial.h"

namespace {

using qx::serial::Family;

// A pty whose master echoes every byte back; the slave is read and written with
// plain system calls.
void BM_RawEcho(benchmark::State &state)
{
    qx::sim::Pty pty;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        pollfd p{pty.master_fd(), POLLIN, 0};
        uint8_t buf[256];
        while (!stop) {
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::read(pty.master_fd(), buf, sizeof buf);
            if (n > 0)
                pty.write(buf, static_cast<std::size_t>(n));
        }
    });
    sio_handle_t h = INVALID_HANDLE_VALUE;
    sio_open(pty.slave_path().c_str(), &h); // raw mode
    const int fd = static_cast<int>(h);
    const uint8_t req[3] = {2, 31, 31};
    for (auto _ : state) {
        (void)!::write(fd, req, 3);
        uint8_t in[3];
        std::size_t got = 0;
        while (got < 3) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            ssize_t n = ::read(fd, in + got, 3 - got);
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(in);
    }
    stop = true;
    echo.join();
    sio_close(&h);
}
BENCHMARK(BM_RawEcho)->UseRealTime();

struct Linked {
    qx::sim::BoardEmulator emu;
    sys_info_t *instr = &sysInfo[0];
    std::string path;
    explicit Linked(Family f) : emu(f), path(emu.port_path())
    {
        instr->instrBdType = qx::serial::board_of_family(f);
        instr->instrHandle = QX_INVALID_HANDLE;
        instr->instrComm = path.data();
        dev_init_cntrl(1);
        ur_initUZ(instr);
    }
    ~Linked()
    {
        ur_closeUZ(&instr->instrHandle);
        dev_free_cntrl();
        instr->instrComm = nullptr;
    }
};

// A sink that formats each message and throws it away: the cost of a trace line
// without the cost of a terminal.
int formatting_sink(const char *format, ...)
{
    char buf[512];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    benchmark::DoNotOptimize(buf);
    return n;
}

// Argument 0: QX_TRACE unset (the normal case); 1: board and serial links traced.
void BM_SwVersion(benchmark::State &state)
{
    const bool traced = state.range(0) != 0;
    if (traced)
        ::setenv("QX_TRACE", "board,serial", 1);
    else
        ::unsetenv("QX_TRACE");
    qx::trace::reload();
    const u_msg_fn previous = u_msg_sink;
    u_msg_sink = formatting_sink;
    Linked l(Family::xrtv);
    std::size_t n = 0;
    for (auto _ : state) {
        uint8_t v = 0;
        if (uz_sw_version(l.instr, &v) != 0)
            state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(v);
        // The emulator's frame record is emptied now and then (cheap, amortised).
        if (++n % 4096 == 0)
            l.emu.clear_frames();
    }
    u_msg_sink = previous;
    ::unsetenv("QX_TRACE");
    qx::trace::reload();
}
BENCHMARK(BM_SwVersion)->ArgName("trace")->Arg(0)->Arg(1)->UseRealTime();

// What a trace point costs with tracing off: the check every frame passes.
void BM_TraceCheckOff(benchmark::State &state)
{
    ::unsetenv("QX_TRACE");
    qx::trace::reload();
    for (auto _ : state)
        benchmark::DoNotOptimize(qx::trace::on(qx::trace::board));
}
BENCHMARK(BM_TraceCheckOff);

void BM_RampDownload16k(benchmark::State &state)
{
    Linked l(Family::tvr);
    std::vector<uint16_t> pts(16384);
    for (std::size_t i = 0; i < pts.size(); ++i)
        pts[i] = static_cast<uint16_t>(i * 3);
    rr_ramp_hdr_t h{};
    h.nPoints = static_cast<int32_t>(pts.size());
    double wire = 0;
    for (auto _ : state) {
        state.PauseTiming();
        l.emu.clear_frames();
        state.ResumeTiming();
        if (uz_download_ramp(l.instr, 1, &h, pts.data()) != 0)
            state.SkipWithError("download failed");
    }
    for (const auto &f : l.emu.frames())
        wire += static_cast<double>(f.bytes.size());
    state.counters["wire_bytes_per_payload_byte"] = wire / (2.0 * static_cast<double>(pts.size()));
    state.counters["wire_bytes"] = wire;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * pts.size()));
}
BENCHMARK(BM_RampDownload16k)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
