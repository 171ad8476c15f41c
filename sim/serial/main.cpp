// qx-sim-serial: an emulated wave monitor, temperature controller or light-level
// instrument on a pseudo-terminal.  It prints the path to give the library as the
// device's serial port, then reads control lines ("fault silence", "set laser 1",
// "help", "quit") from its standard input until it ends or is interrupted.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "control_channel.h"
#include "serial_emulator.h"

int main(int argc, char **argv)
{
    const char *device = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc)
            device = argv[++i];
        else if (std::strncmp(argv[i], "--device=", 9) == 0)
            device = argv[i] + 9;
        else {
            device = nullptr;
            break;
        }
    }
    if (!device) {
        std::fprintf(stderr, "usage: %s --device wm|temp|llc1|llc2\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        std::unique_ptr<qx::sim::SerialEmulator> emu;
        if (std::strcmp(device, "wm") == 0)
            emu = std::make_unique<qx::sim::WaveMonitorEmulator>();
        else if (std::strcmp(device, "temp") == 0)
            emu = std::make_unique<qx::sim::TempEmulator>();
        else if (std::strcmp(device, "llc1") == 0)
            emu = std::make_unique<qx::sim::LlcEmulator>(1);
        else if (std::strcmp(device, "llc2") == 0)
            emu = std::make_unique<qx::sim::LlcEmulator>(2);
        else {
            std::fprintf(stderr, "%s: unknown device %s (wm, temp, llc1 or llc2)\n", argv[0], device);
            return 2;
        }
        std::printf("%s\n", emu->port_path().c_str());
        if (std::fflush(stdout) != 0)
            return 1;
        const qx::sim::ControlChannel channel{
            qx::sim::SerialEmulator::control_help, [&](const std::string &line, std::string &reply) {
                reply = emu->control(line) ? "ok\n" : "error: not understood: " + line + "\n";
            }};
        qx::sim::serve_control(channel, STDIN_FILENO, stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
