// qx-sim: a whole simulated instrument of one family.  It writes the configuration
// directory, starts the emulators, prints the environment a host needs and a line
// "ready", then serves the control channel on its standard input until the input
// ends, "quit", SIGINT, SIGTERM or SIGHUP; then it removes everything it made.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program.h"
#include "sim_instrument.h"

int main(int argc, char **argv)
{
    std::optional<qx::sim::SimFamily> family;
    std::string family_name;
    std::vector<std::string> camera; // camera commands, as the control channel takes them
    const qx::sim::Program program{
        "qx-sim",
        QX_VERSION_TEXT,
        "Brings up a simulated instrument, prints the environment a host needs and\n"
        "\"ready\", then reads commands on standard input until it ends.\n",
        {
            {"--family", "xrtv|tvr|kst|jif|ftp|tundra|can", "the instrument family",
             [&](const std::string &value) -> std::string {
                 family = qx::sim::family_from_name(value);
                 family_name = value;
                 return family ? ""
                               : "unknown family " + value + " (xrtv, tvr, kst, jif, ftp, tundra or can)";
             },
             true},
            {"--camera", "COMMAND", "a camera command run before \"ready\" (may be repeated)",
             [&](const std::string &value) -> std::string {
                 camera.push_back(value);
                 return "";
             }},
        },
        qx::sim::SimInstrument::control_help(),
    };
    return qx::sim::run_program(program, argc, argv, [&] {
        qx::sim::Started s;
        if (const std::string why = qx::sim::family_unavailable(*family); !why.empty()) {
            s.status = 3;
            s.error = "family " + family_name + " is not available: " + why;
            return s;
        }
        auto sim =
            std::make_shared<qx::sim::SimInstrument>(qx::sim::SimInstrument::Options{*family, false, true});
        for (const auto &c : camera) {
            std::string reply;
            sim->control("camera " + c, reply);
            if (reply != "ok\n") {
                if (!reply.empty() && reply.back() == '\n')
                    reply.pop_back();
                s.status = 2;
                s.error = "--camera " + reply;
                return s;
            }
        }
        for (const auto &[name, v] : sim->environment())
            s.banner.append(name).append("=").append(v).append("\n");
        s.banner += "ready\n";
        s.on_line = [i = sim.get()](const std::string &line, std::string &reply) {
            return i->control(line, reply);
        };
        s.device = sim;
        return s;
    });
}
