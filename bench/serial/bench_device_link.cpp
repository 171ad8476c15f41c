// Wave monitor and temperature controller round trips with their emulators over a
// pty, against the floor of the machine: a raw write/read echo of the same sizes over
// a pty in the same run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "qx/serial.h"
#include "serial_emulator.h"

namespace {

// A pty whose master answers every request of req bytes with resp bytes; the slave is
// written and read with plain system calls.  split: the request goes out as two writes,
// its last byte apart (the wave monitor's commands and their carriage return).
void raw_echo(benchmark::State &state, std::size_t req, std::size_t resp, bool split = false)
{
    qx::sim::Pty pty;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        std::vector<uint8_t> answer(resp, 0x06);
        std::size_t pending = 0;
        uint8_t buf[256];
        pollfd p{pty.master_fd(), POLLIN, 0};
        while (!stop) {
            if (::poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = ::read(pty.master_fd(), buf, sizeof buf);
            if (n <= 0)
                continue;
            pending += static_cast<std::size_t>(n);
            while (pending >= req) {
                pending -= req;
                pty.write(answer.data(), answer.size());
            }
        }
    });
    sio_handle_t h = INVALID_HANDLE_VALUE;
    sio_open(pty.slave_path().c_str(), &h);
    const int fd = static_cast<int>(h);
    std::vector<uint8_t> out(req, 'x'), in(resp);
    for (auto _ : state) {
        if (split) {
            (void)!::write(fd, out.data(), out.size() - 1);
            (void)!::write(fd, out.data() + out.size() - 1, 1);
        } else {
            (void)!::write(fd, out.data(), out.size());
        }
        std::size_t got = 0;
        while (got < resp) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            ssize_t n = ::read(fd, in.data() + got, resp - got);
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(in);
    }
    stop = true;
    echo.join();
    sio_close(&h);
}

// "LO?" and CR out, four bytes and ACK back: in one write, and as the wave monitor's
// commands go, the text and its carriage return in two.
void BM_RawEchoLaser(benchmark::State &state)
{
    raw_echo(state, 4, 5);
}
BENCHMARK(BM_RawEchoLaser)->UseRealTime();

void BM_RawEchoLaserTwoWrites(benchmark::State &state)
{
    raw_echo(state, 4, 5, true);
}
BENCHMARK(BM_RawEchoLaserTwoWrites)->UseRealTime();

void BM_WaveMonitorLaserRead(benchmark::State &state)
{
    qx::sim::WaveMonitorEmulator emu;
    sio_handle_t h = INVALID_HANDLE_VALUE;
    if (wm_comm_open_fd(&h, emu.port_path().c_str()) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::size_t n = 0;
    for (auto _ : state) {
        uint32_t status = 0;
        if (wm_read_laser(h, &status) != 0)
            state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(status);
        if (++n % 4096 == 0)
            emu.clear_frames();
    }
    wm_comm_close(&h);
}
BENCHMARK(BM_WaveMonitorLaserRead)->UseRealTime();

// EOT "0011" "PV" ENQ out, STX "PV23.5" ETX BCC back.
void BM_RawEchoTemperature(benchmark::State &state)
{
    raw_echo(state, 8, 9);
}
BENCHMARK(BM_RawEchoTemperature)->UseRealTime();

void BM_TemperatureRead(benchmark::State &state)
{
    qx::sim::TempEmulator emu;
    sio_handle_t h = INVALID_HANDLE_VALUE;
    if (temp_comm_open(&h, emu.port_path().c_str()) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::size_t n = 0;
    for (auto _ : state) {
        char text[16] = "PV";
        if (temp_comm_write_n(h, text, 2, sizeof text, TEMP_READ) != 0)
            state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(text);
        if (++n % 4096 == 0)
            emu.clear_frames();
    }
    temp_comm_close(&h);
}
BENCHMARK(BM_TemperatureRead)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
