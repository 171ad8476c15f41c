// qx-sim-readout: an emulated serial position readout on a pseudo-terminal.  It prints
// the path to give the library as posInstrDevice, then takes control lines on its
// standard input until it ends ("quit" ends it too):
//   count N        QDI position count          status W   QDI status word
//   mm X           display in millimetres      inches X   display in inches (Metronics)
//   fault NAME [P] the next reply's fault: garble, drop, silence, slow, disconnect,
//                  no_end, non_ascii, error_text, empty_line, late (P ms after the
//                  request, 10000 when 0); once: one reply each, in order
//   clear          drops the faults not yet used
//   help           this list
// Each control line is answered "ok" or "error: <why>".
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "control_channel.h"
#include "program.h"
#include "readout_emulator.h"

namespace {

using qx::sim::ReadoutEmulator;
using qx::sim::ReadoutFault;

const char *const control_help =
    "Control lines (one a line on standard input; each answered \"ok\" or \"error: ...\"):\n"
    "  count N        QDI position count          status W   QDI status word\n"
    "  mm X           display in millimetres      inches X   display in inches (Metronics)\n"
    "  fault NAME [P] the next reply's fault: garble, drop, silence, slow, disconnect,\n"
    "                 no_end, non_ascii, error_text, empty_line, late (P ms after the\n"
    "                 request, 10000 when 0); once: one reply each, in order\n"
    "  clear          drops the faults not yet used\n"
    "  help           this list\n"
    "  quit           ends the program\n";

std::optional<ReadoutFault> fault_from_name(const std::string &name)
{
    static const std::pair<const char *, ReadoutFault> names[] = {
        {"garble", ReadoutFault::garble},         {"drop", ReadoutFault::drop},
        {"silence", ReadoutFault::silence},       {"slow", ReadoutFault::slow},
        {"disconnect", ReadoutFault::disconnect}, {"no_end", ReadoutFault::no_end},
        {"non_ascii", ReadoutFault::non_ascii},   {"error_text", ReadoutFault::error_text},
        {"empty_line", ReadoutFault::empty_line}, {"late", ReadoutFault::late},
    };
    return qx::sim::fault_named(names, name);
}

std::string control(ReadoutEmulator &emu, const std::string &line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "count" || word == "status") {
        long long v = 0;
        if (!(in >> v))
            return "error: number expected";
        if (word == "count")
            emu.set_count(static_cast<int32_t>(v));
        else
            emu.set_status_word(static_cast<uint32_t>(v));
        return "ok";
    }
    if (word == "mm" || word == "inches") {
        double v = 0;
        if (!(in >> v))
            return "error: number expected";
        emu.set_mm(word == "mm" ? v : v * 25.4, word == "inches");
        return "ok";
    }
    if (word == "fault") {
        std::string name;
        int param = 0;
        if (!(in >> name) || !fault_from_name(name))
            return "error: unknown fault";
        in >> param;
        emu.inject(*fault_from_name(name), param);
        return "ok";
    }
    if (word == "clear" && !(in >> word)) {
        emu.clear_faults();
        return "ok";
    }
    return "error: unknown command";
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<qx::sim::ReadoutKind> kind;
    const qx::sim::Program program{
        "qx-sim-readout",
        QX_VERSION_TEXT,
        "Prints the emulated position readout's serial device path, then serves commands\n"
        "until its input ends.\n",
        {
            {"--kind", "qdi|heid|metronics", "the readout it emulates",
             [&](const std::string &value) -> std::string {
                 kind = qx::sim::readout_kind_from_name(value);
                 return kind ? "" : "unknown kind " + value + " (qdi, heid or metronics)";
             },
             true},
        },
        control_help,
    };
    return qx::sim::run_program(program, argc, argv, [&] {
        auto emu = std::make_shared<ReadoutEmulator>(*kind);
        qx::sim::Started s;
        s.banner = emu->port_path() + "\n";
        s.on_line = qx::sim::control_lines(
            {control_help, [e = emu.get()](const std::string &line, std::string &reply) {
                 reply = control(*e, line) + "\n";
             }});
        s.device = emu;
        return s;
    });
}
