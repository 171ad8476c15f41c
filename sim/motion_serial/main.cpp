// qx-sim-motion --config FILE [--fw M.m]: a serial motion controller on a
// pseudo-terminal.  Prints the port path, then takes control commands on standard
// input, one a line (see docs/motion.md); end of input stops it.
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "control_channel.h"
#include "motion/motion_internal.h"
#include "motion_emulator.h"
#include "program.h"

namespace {

// The same text is passed to Program and to control_lines, so it must list exactly what control()
// accepts.
const char *const control_help =
    "Control commands (one a line on standard input; each answer ends with \"ok\" or\n"
    "\"error: ...\"):\n"
    "  fault NAME [N]   once: the next answer gets NAME: garble, drop_byte, bad_checksum, nak,\n"
    "                   silence, slow, disconnect, wrong_axis, overlong, stream_reports,\n"
    "                   home_never_found, late (the answer N ms after the command)\n"
    "  clear            drops the faults not yet used\n"
    "  event TEXT       sends EP, EL, RF n or RP now\n"
    "  kill on|off      the kill switch\n"
    "  pos AXIS COUNTS, zstop AXIS COUNTS, home AXIS 0|1   an axis's position, Z stop, home\n"
    "  status           prints every axis\n"
    "  help             this list\n"
    "  quit             ends the program\n";

// Returns false for anything it cannot parse, leaving answer untouched. On success, answer holds
// output only for status, and the caller appends "ok".
bool control(qx::sim::MotionEmulator &emu, const std::string &line, std::string &answer)
{
    using qx::sim::MotionFault;
    static const std::map<std::string, MotionFault> faults = {
        {"garble", MotionFault::garble},
        {"drop_byte", MotionFault::drop_byte},
        {"bad_checksum", MotionFault::bad_checksum},
        {"nak", MotionFault::nak},
        {"silence", MotionFault::silence},
        {"slow", MotionFault::slow},
        {"disconnect", MotionFault::disconnect},
        {"wrong_axis", MotionFault::wrong_axis},
        {"overlong", MotionFault::overlong},
        {"stream_reports", MotionFault::stream_reports},
        {"home_never_found", MotionFault::home_never_found},
        {"late", MotionFault::late},
    };
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "clear") {
        // Any word after "clear" makes the whole line fail, so "clear all" is refused.
        if (in >> cmd)
            return false;
        emu.clear_faults();
    } else if (cmd == "fault") {
        std::string name;
        // When N is missing, the extraction fails and param stays 0, which the emulator reads as
        // the fault's default (one NAK, 300 characters for overlong). An unknown name fails.
        int param = 0;
        in >> name >> param;
        auto it = faults.find(name);
        if (it == faults.end())
            return false;
        emu.inject(it->second, param);
    } else if (cmd == "event") {
        std::string rest;
        std::getline(in, rest);
        // Everything after "event", with leading blanks removed, is sent as a single message.
        rest.erase(0, rest.find_first_not_of(' '));
        if (rest.empty())
            return false;
        emu.send_event(rest);
    } else if (cmd == "kill") {
        std::string on;
        in >> on;
        // Any word other than "on", or no word at all, turns the kill switch off.
        emu.set_kill_switch(on == "on");
    } else if (cmd == "pos" || cmd == "zstop" || cmd == "home") {
        int axis = -1;
        double value = 0;
        // The axis must be 0..5. A missing value stays 0, so "home 2" clears the home flag and
        // "pos 2" puts the stage at 0. zstop always arms a Z stop, and no command here removes
        // one.
        if (!(in >> axis) || axis < 0 || axis > 5)
            return false;
        in >> value;
        emu.with_axis(axis, [&](qx::sim::SimAxis &x) {
            if (cmd == "pos")
                x.pos = value;
            else if (cmd == "zstop")
                x.z_stop = value;
            else
                x.home = value != 0;
        });
    } else if (cmd == "status") {
        std::ostringstream out;
        for (int a = 0; a < 6; ++a) {
            auto x = emu.axis(a);
            // An axis with label 0 prints '-'.
            out << "axis " << a << " " << (x.label ? x.label : '-') << " pos " << x.pos << " status "
                << x.status << " error " << x.error << " home " << x.home << "\n";
        }
        answer = out.str();
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string config;
    // Used as 2.3 unless --fw parses.
    unsigned major = 2, minor = 3;
    const qx::sim::Program program{
        "qx-sim-motion",
        QX_VERSION_TEXT,
        "Prints the emulated motion controller's serial device path, then serves commands\n"
        "until its input ends.\n",
        {
            {"--config", "FILE", "the motion configuration file whose axes it emulates",
             [&](const std::string &value) -> std::string {
                 config = value;
                 return "";
             },
             true},
            {"--fw", "MAJOR.MINOR", "the firmware version it reports (2.3 when not given)",
             [&](const std::string &value) -> std::string {
                 // Both parts must parse and fit in 16 bits, because they are cast to uint16_t;
                 // "2" alone or "2.x" is rejected.
                 if (std::sscanf(value.c_str(), "%u.%u", &major, &minor) != 2 || major > 65535 ||
                     minor > 65535)
                     return "not a firmware version: " + value;
                 return "";
             }},
        },
        control_help,
    };
    // The start-up callback reads the configuration first. On failure it returns status 1 and the
    // error "FILE: name" with no device set.
    return qx::sim::run_program(program, argc, argv, [&] {
        qx::sim::Started s;
        mc_config_t cfg;
        const int rc = qx::motion::read_config_file(config.c_str(), &cfg, nullptr);
        mc_config_free(&cfg);
        if (rc != 0) {
            s.status = 1;
            s.error = config + ": " + u_error_name(rc);
            return s;
        }
        auto emu = std::make_shared<qx::sim::MotionEmulator>(cfg, static_cast<uint16_t>(major),
                                                             static_cast<uint16_t>(minor));
        // The banner is the slave path, which a client opens as its serial port.
        s.banner = emu->port_path() + "\n";
        s.on_line = qx::sim::control_lines(
            {control_help, [e = emu.get()](const std::string &line, std::string &reply) {
                 // A failed command echoes the line back as "error: not understood: LINE"; a
                 // successful one ends its output with "ok".
                 if (!control(*e, line, reply))
                     reply = "error: not understood: " + line + "\n";
                 else
                     reply += "ok\n";
             }});
        s.device = emu;
        return s;
    });
}
