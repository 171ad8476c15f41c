// One reading of each serial readout against a raw pty echo of the same request and
// reply bytes in the same round trips, and the averaged three-channel LCDMI reading
// against the same register transfers issued raw through the device interface.
// The readouts' mandated 100 ms waits run on a virtual clock and are reported
// apart (counter virtual_ms).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "qx/position.h"
#include "qx/power.h"
#include "qx/serial.h"
#include "readout_emulator.h"
#include "rtiosim.h"

namespace {

using qx::platform::ScopedClock;
using qx::platform::VirtualClock;
using qx::sim::ReadoutEmulator;
using qx::sim::ReadoutKind;

struct Exchange {
    std::string request, reply;
};

// The floor: a pty whose master answers each request with its reply, the slave
// written and read with plain system calls.
void raw_echo(benchmark::State &state, const std::vector<Exchange> &exchanges)
{
    qx::sim::Pty pty;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        pollfd p{pty.master_fd(), POLLIN, 0};
        std::string pending;
        std::size_t next = 0;
        char buf[256];
        while (!stop) {
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::read(pty.master_fd(), buf, sizeof buf);
            if (n <= 0)
                continue;
            pending.append(buf, static_cast<std::size_t>(n));
            while (pending.size() >= exchanges[next].request.size()) {
                pending.erase(0, exchanges[next].request.size());
                pty.write(exchanges[next].reply.data(), exchanges[next].reply.size());
                next = (next + 1) % exchanges.size();
            }
        }
    });
    sio_handle_t h = INVALID_HANDLE_VALUE;
    sio_open(pty.slave_path().c_str(), &h);
    const int fd = static_cast<int>(h);
    for (auto _ : state) {
        for (const auto &e : exchanges) {
            (void)!::write(fd, e.request.data(), e.request.size());
            char in[128];
            std::size_t got = 0;
            while (got < e.reply.size()) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 1000);
                ssize_t n = ::read(fd, in + got, e.reply.size() - got);
                if (n > 0)
                    got += static_cast<std::size_t>(n);
            }
            benchmark::DoNotOptimize(in);
        }
    }
    stop = true;
    echo.join();
    sio_close(&h);
}

void BM_RawEcho_Qdi(benchmark::State &state)
{
    raw_echo(state, {{"R? 1,M\n", "0\r\n"}, {"R? 1,G\n", "768\r\n"}});
}
BENCHMARK(BM_RawEcho_Qdi)->UseRealTime();

void BM_RawEcho_Heid(benchmark::State &state)
{
    raw_echo(state, {{"\x02", "+   0.000\r\n"}});
}
BENCHMARK(BM_RawEcho_Heid)->UseRealTime();

void BM_RawEcho_Metronics(benchmark::State &state)
{
    raw_echo(state, {{"KEY 1\n", "0.000 mm\r\n"}});
}
BENCHMARK(BM_RawEcho_Metronics)->UseRealTime();

// grace_ms: the real time a device gets before a wait passes on the virtual clock.  The
// buffer clear after a Heidenhain or Metronics reply listens for a quiet 100 ms, which
// costs one grace of real time per reading; it is part of the protocol, not of qx.
template <class Read> void readout(benchmark::State &state, ReadoutKind kind, int type, Read read)
{
    VirtualClock vc;
    ScopedClock use(vc);
    vc.set_real_grace(std::chrono::milliseconds(state.range(0)));
    ReadoutEmulator emu(kind);
    sys_info_t r{};
    sb_resetCal(&r);
    r.posPort = QX_INVALID_HANDLE;
    r.posInstrType = type;
    std::string path = emu.port_path();
    r.posInstrDevice = path.data();
    int rc = type == PI_QDI ? pi_qdi_open(&r) : type == PI_HEID ? pi_heid_open(&r) : pi_metronics_open(&r);
    if (rc != 0) {
        state.SkipWithError("open failed");
        return;
    }
    const auto start = vc.now();
    double failed = 0;
    for (auto _ : state)
        failed += read(&r) != 0;
    state.counters["failed"] = failed;
    state.counters["virtual_ms"] =
        benchmark::Counter(std::chrono::duration<double, std::milli>(vc.now() - start).count() /
                           static_cast<double>(state.iterations()));
    sio_close(&r.posPort);
}

void BM_Read_Qdi(benchmark::State &state)
{
    readout(state, ReadoutKind::qdi, PI_QDI, [](sys_info_t *r) {
        int count = 0, status = 0;
        return pi_qdi_pos(r, &count, &status);
    });
}
BENCHMARK(BM_Read_Qdi)->Arg(100)->UseRealTime();

void BM_Read_Heid(benchmark::State &state)
{
    readout(state, ReadoutKind::heid, PI_HEID, [](sys_info_t *r) {
        double mm = 0;
        int status = 0;
        return pi_heid_pos(r, &mm, &status) != 0 || status != 0;
    });
}
BENCHMARK(BM_Read_Heid)->Arg(5)->UseRealTime();

void BM_Read_Metronics(benchmark::State &state)
{
    readout(state, ReadoutKind::metronics, PI_METRONICS, [](sys_info_t *r) {
        double mm = 0;
        return pi_metronics_pos(r, &mm);
    });
}
BENCHMARK(BM_Read_Metronics)->Arg(5)->UseRealTime();

// The averaged reading of three channels: per channel a count and a status byte.
void BM_Lcdmi_AveragedRead(benchmark::State &state)
{
    rtiosim_reset();
    rtiosim_set_units("1=lcdmi");
    char dir[] = "/tmp/qx-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string cfg = std::string(dir) + "/lcdmi.cfg";
    if (FILE *f = std::fopen(cfg.c_str(), "w")) {
        std::fputs("Version 3\nChannel 1 0 0 0 0 0 0 1 A\nChannel 2 0 0 0 0 0 0 1 B\n"
                   "Channel 3 0 0 0 0 0 0 1 C\nAvgChannels 1 2 3\n",
                   f);
        std::fclose(f);
    }
    sys_info_t r{};
    sb_resetCal(&r);
    r.posPort = QX_INVALID_HANDLE;
    r.posInstrType = PI_LCDMI;
    char device[] = "lcdmi1";
    r.posInstrDevice = device;
    r.posInstrConfig = const_cast<char *>(cfg.c_str());
    if (pi_lcdmi_open(&r) != 0 || pi_lcdmi_init(&r) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        double mm = 0;
        if (pi_lcdmi_read_pos(&r, 0, 1.0, &mm) != 0)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mm);
    }
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    r.posInstrConfig = nullptr;
    pi_lcdmi_close(&r);
    std::remove(cfg.c_str());
    ::rmdir(dir);
}
BENCHMARK(BM_Lcdmi_AveragedRead)->UseRealTime();

void BM_Lcdmi_RawTransfers(benchmark::State &state)
{
    rtiosim_reset();
    rtiosim_set_units("1=lcdmi");
    qx::platform::device_handle h = qx::platform::invalid_device;
    if (qx::platform::device_open("\\\\.\\WRTdev1", h) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        for (uint32_t ch = 1; ch <= 3; ++ch) {
            for (const rtio_request_t &proto : {rtio_request_t{3, 4 * ch, 0}, rtio_request_t{1, ch, 0}}) {
                rtio_request_t req = proto;
                std::size_t returned = 0;
                qx::platform::device_control(h, RTIO_IOCTL_CODE, &req, sizeof req, &req, sizeof req,
                                             returned);
                benchmark::DoNotOptimize(req);
            }
        }
    }
    state.counters["reads_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    qx::platform::device_close(h);
}
BENCHMARK(BM_Lcdmi_RawTransfers)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QX_RTIO_LIBRARY", QX_RTIO_STAND_IN, 0);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
