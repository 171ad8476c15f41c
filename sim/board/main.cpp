// qx-sim-board: an emulated instrument board on a pseudo-terminal.  It prints the
// path to give the library as the board's serial device (InstrComm), then serves the
// control channel on its standard input until interrupted, "quit", or (with
// --exit-on-eof) the end of its input.
#include <memory>
#include <string>

#include "board_emulator.h"
#include "control.h"
#include "program.h"

int main(int argc, char **argv)
{
    qx::serial::Family family = qx::serial::Family::xrtv;
    bool exit_on_eof = false;
    const qx::sim::Program program{
        "qx-sim-board",
        QX_VERSION_TEXT,
        "Prints the emulated board's serial device path, then serves commands.\n",
        {
            {"--family", "xrtv|tvr|jif|ftp", "the board family (xrtv when not given)",
             [&](const std::string &value) -> std::string {
                 const auto *row = qx::serial::family_named(value);
                 if (!row)
                     return "unknown family " + value + " (xrtv, tvr, jif or ftp)";
                 family = row->family;
                 return "";
             }},
            {"--exit-on-eof", "", "the end of standard input ends the program",
             [&](const std::string &) -> std::string {
                 exit_on_eof = true;
                 return "";
             }},
        },
        qx::sim::control_help(),
    };
    return qx::sim::run_program(program, argc, argv, [&] {
        auto board = std::make_shared<qx::sim::BoardEmulator>(family);
        qx::sim::Started s;
        s.banner = board->port_path() + "\n";
        s.on_line = [b = board.get()](const std::string &line, std::string &reply) {
            return qx::sim::control_command(*b, line, reply);
        };
        s.device = board;
        s.ends_at_input_end = exit_on_eof;
        return s;
    });
}
