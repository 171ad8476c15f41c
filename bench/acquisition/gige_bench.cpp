// The GigE Vision frame-grabber library on loopback against the fake camera program
// Aravis ships: frames a second delivered through pl_grab_frames / pl_copy_frame
// against the camera's own rate over a long grab, the CPU time a frame (this process:
// Aravis's receiving thread included, the camera's process not), and the copy of a
// received frame into the host's buffer against memcpy of the same bytes.
//
// usage: gige_bench [--frames N] [--width W --height H] [--rate R] [--format Mono8|Mono16]
//   defaults: 1000 frames, the whole sensor, the highest rate the camera takes, Mono8.
#include <arv.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/acq_internal.h"
#include "common/directories.h"
#include "qx/qx.h"

extern char **environ;

namespace {

using steady = std::chrono::steady_clock;

int quiet(const char *, ...)
{
    return 0;
}

double seconds_since(steady::time_point t)
{
    return std::chrono::duration<double>(steady::now() - t).count();
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Camera {
    pid_t pid = -1;
    Camera()
    {
        char program[] = "arv-fake-gv-camera-0.8", i[] = "-i", lo[] = "127.0.0.1";
        char *argv[] = {program, i, lo, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, program, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // it binds its port at once
    }
    ~Camera()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The camera's sensor and highest frame rate, read before qx takes it.
bool camera_limits(int *w, int *h, double *maxRate)
{
    GInetAddress *a = g_inet_address_new_from_string("127.0.0.1");
    ArvDevice *d = arv_gv_device_new(a, a, nullptr);
    g_object_unref(a);
    if (!d)
        return false;
    ArvCamera *c = arv_camera_new_with_device(d, nullptr);
    double lo = 0;
    arv_camera_get_sensor_size(c, w, h, nullptr);
    arv_camera_get_frame_rate_bounds(c, &lo, maxRate, nullptr);
    g_object_unref(c);
    g_object_unref(d);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    long frames = 1000;
    int width = 0, height = 0;
    double rate = 0;
    std::string format = "Mono8";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--frames")
            frames = std::atol(argv[i + 1]);
        else if (a == "--width")
            width = std::atoi(argv[i + 1]);
        else if (a == "--height")
            height = std::atoi(argv[i + 1]);
        else if (a == "--rate")
            rate = std::atof(argv[i + 1]);
        else if (a == "--format")
            format = argv[i + 1];
    }
    Camera camera;
    int sensorW = 0, sensorH = 0;
    double maxRate = 0;
    if (camera.pid <= 0 || !camera_limits(&sensorW, &sensorH, &maxRate)) {
        std::fprintf(stderr, "gige_bench: arv-fake-gv-camera-0.8 does not answer at 127.0.0.1\n");
        return 77;
    }
    width = width > 0 ? width : sensorW;
    height = height > 0 ? height : sensorH;
    rate = rate > 0 ? rate : maxRate;

    const auto dir = std::filesystem::temp_directory_path() / ("qx-gige-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(QX_GIGE_LIBRARY, dir / "libZoDer.so");
    std::ofstream(dir / "ZoDer.ini")
        << "[ACQDEVICE1]\nADDRESS=127.0.0.1\nINTERFACE=127.0.0.1\nGRAB DATA BUFFERS=64\n"
        << "[ACQDEVICE1 INPUT1]\n[ACQDEVICE1 INPUT1 MODE1]\nPIXEL FORMAT=" << format << "\nWIDTH=" << width
        << "\nHEIGHT=" << height << "\nDATA RATE=" << rate << "\nEXPOSURE=100\n";
    std::ofstream(dir / "gige.cal")
        << "# Kelm System Calibration File\nArdenTVR  11  05  4711\n"
        << "Version  GigE  2  NOTNEEDED\nCamera Type  CUSTOM\nLight HeNe  0.632800\n";
    setenv("SystemRoot", dir.c_str(), 1);
    setenv("QX_LOCK_DIR", dir.c_str(), 1);
    setenv("QX_CONFIG_DIR", dir.c_str(), 1);
    qx::acquisition::set_library_dir(dir.string());
    qx::common::reset_directories();
    u_msg_sink = quiet;
    int status = 0;
    sys_info_t *r = &sysInfo[0];
    if (int rc = acq_mgrinit(0, (dir / "gige.cal").c_str(), nullptr); rc != 0) {
        std::fprintf(stderr, "gige_bench: start-up failed: %s\n", u_error_name(rc));
        status = 1;
    } else {
        const int bytes = r->acq.modes[0].bytesPerPixel;
        const double nominal = r->acq.modes[0].dataRate;
        std::vector<uint8_t> host(static_cast<std::size_t>(width) * height * static_cast<std::size_t>(bytes));
        pl_frame_buffer_t b{};
        b.width = static_cast<uint16_t>(width);
        b.height = static_cast<uint16_t>(height);
        b.data = host.data();
        std::printf("camera: %d x %d %s, its rate %.2f frames/s (the highest it takes: %.2f)\n", width,
                    height, format.c_str(), nominal, maxRate);
        long lost = 0, failed = 0;
        const double cpu0 = cpu_seconds();
        pl_grab_frames(r, static_cast<int>(frames), 0);
        // The first frame starts the clock: the camera's start-up is not its rate.
        steady::time_point first{};
        for (long n = 0; n < frames; ++n) {
            const int rc = pl_copy_frame(r, &b, static_cast<int>(n), 10.0);
            if (n == 0)
                first = steady::now();
            if (rc == ERR_LOST_FRAME)
                ++lost;
            else if (rc != 0 && ++failed > 3)
                break;
        }
        const double wall = seconds_since(first);
        const double cpu = cpu_seconds() - cpu0;
        const double delivered = static_cast<double>(frames - 1) / wall;
        std::printf(
            "grab of %ld frames: %.2f s from the first, %.2f frames/s delivered = %.3f x the camera's rate; "
            "%ld lost, %ld failed\n",
            frames, wall, delivered, delivered / nominal, lost, failed);
        std::printf("CPU: %.3f ms a frame (this process, Aravis's receiving thread included)\n",
                    cpu * 1000 / static_cast<double>(frames));
        // The copy: a frame still in the ring read again, against memcpy of as many
        // bytes; the two take turns, so that the machine's load falls on both alike,
        // and the medians are compared (a time slice lost to another process lands in
        // a few rounds, not in the median).
        std::vector<uint8_t> source(host.size(), 7);
        const int reps = 400;
        std::vector<double> copies, memcpys;
        int copied = 0;
        for (int i = 0; i < reps; ++i) {
            auto t = steady::now();
            copied += pl_copy_frame(r, &b, static_cast<int>(frames - 1), 1.0) == 0;
            copies.push_back(seconds_since(t));
            t = steady::now();
            std::memcpy(host.data(), source.data(), host.size());
            asm volatile("" : : "r"(host.data()) : "memory");
            memcpys.push_back(seconds_since(t));
        }
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        const double copy = median(copies), mem = median(memcpys);
        std::printf("copy into the host buffer (%zu bytes): median %.1f us; memcpy %.1f us; memcpy / copy = "
                    "%.2f (%d of %d "
                    "copies good)\n",
                    host.size(), copy * 1e6, mem * 1e6, mem / copy, copied, reps);
        acq_mgrclose(r);
    }
    std::filesystem::remove_all(dir);
    return status;
}
