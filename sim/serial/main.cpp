// qx-sim-serial: an emulated wave monitor, temperature controller or light-level
// instrument on a pseudo-terminal.  It prints the path to give the library as the
// device's serial port, then reads control lines ("fault silence", "set laser 1",
// "help", "quit") from its standard input until it ends or is interrupted.
#include <memory>
#include <string>

#include "control_channel.h"
#include "program.h"
#include "serial_emulator.h"

int main(int argc, char **argv)
{
    std::string device;
    const qx::sim::Program program{
        "qx-sim-serial",
        QX_VERSION_TEXT,
        "Prints the emulated device's serial device path, then serves commands until its\n"
        "input ends.\n",
        {
            {"--device", "wm|temp|llc1|llc2",
             "the device it emulates: wave monitor, temperature controller, light-level instrument 1 or 2",
             [&](const std::string &value) -> std::string {
                 if (value != "wm" && value != "temp" && value != "llc1" && value != "llc2")
                     return "unknown device " + value + " (wm, temp, llc1 or llc2)";
                 device = value;
                 return "";
             },
             true},
        },
        qx::sim::SerialEmulator::control_help,
    };
    return qx::sim::run_program(program, argc, argv, [&] {
        std::shared_ptr<qx::sim::SerialEmulator> emu;
        if (device == "wm")
            emu = std::make_shared<qx::sim::WaveMonitorEmulator>();
        else if (device == "temp")
            emu = std::make_shared<qx::sim::TempEmulator>();
        else
            emu = std::make_shared<qx::sim::LlcEmulator>(device == "llc1" ? 1 : 2);
        qx::sim::Started s;
        s.banner = emu->port_path() + "\n";
        s.on_line = qx::sim::control_lines({qx::sim::SerialEmulator::control_help,
                                            [e = emu.get()](const std::string &line, std::string &reply) {
                                                reply = e->control(line)
                                                            ? "ok\n"
                                                            : "error: not understood: " + line + "\n";
                                            }});
        s.device = emu;
        return s;
    });
}
