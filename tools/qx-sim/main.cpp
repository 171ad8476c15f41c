// qx-sim: a whole simulated instrument of one family.  It writes the configuration
// directory, starts the emulators, prints the environment a host needs and a line
// "ready", then serves the control channel on its standard input until the input
// ends, "quit", SIGINT, SIGTERM or SIGHUP; then it removes everything it made.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "../output_check.h"
#include "control.h"
#include "control_channel.h"
#include "fgsim.h"
#include "sim_instrument.h"

namespace {

constexpr const char *tool = "qx-sim";

void usage(std::FILE *to)
{
    std::fprintf(to, "usage: qx-sim --family xrtv|tvr|kst|jif|ftp|tundra|can [--camera COMMAND]...\n");
}

} // namespace

int main(int argc, char **argv)
{
    const char *value = nullptr;
    std::vector<std::string> camera; // camera commands, as the control channel takes them
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage(stdout);
            std::printf("Brings up a simulated instrument, prints the environment a host needs and\n"
                        "\"ready\", then reads commands on standard input until it ends.\n%s",
                        qx::sim::SimInstrument::control_help().c_str());
            return qx::tools::finish_output(tool, 0);
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("qx-sim (qx) %s\n", QX_VERSION_TEXT);
            return qx::tools::finish_output(tool, 0);
        }
        if (std::strcmp(a, "--family") == 0 && i + 1 < argc) {
            value = argv[++i];
        } else if (std::strncmp(a, "--family=", 9) == 0) {
            value = a + 9;
        } else if (std::strcmp(a, "--camera") == 0 && i + 1 < argc) {
            camera.emplace_back(argv[++i]);
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (!value) {
        usage(stderr);
        return 2;
    }
    const auto family = qx::sim::family_from_name(value);
    if (!family) {
        std::fprintf(stderr, "qx-sim: unknown family %s (xrtv, tvr, kst, jif, ftp, tundra or can)\n", value);
        return 2;
    }
    if (const std::string why = qx::sim::family_unavailable(*family); !why.empty()) {
        std::fprintf(stderr, "qx-sim: family %s is not available: %s\n", value, why.c_str());
        return 3;
    }
    // A reader that goes away must not end the program before it cleans up: a lost
    // answer is a write error instead.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "qx-sim: %s\n", std::strerror(errno));
        return 1;
    }
    auto end = qx::sim::ControlEnd::stopped;
    try {
        qx::sim::SimInstrument sim({*family, false, true});
        for (const auto &c : camera) {
            std::string reply;
            sim.control("camera " + c, reply);
            if (reply != "ok\n") {
                std::fprintf(stderr, "qx-sim: --camera %s", reply.c_str());
                ::close(stop[0]);
                ::close(stop[1]);
                return 2;
            }
        }
        for (const auto &[name, v] : sim.environment())
            std::printf("%s=%s\n", name.c_str(), v.c_str());
        std::printf("ready\n");
        if (std::fflush(stdout) != 0)
            return qx::tools::finish_output(tool, 1);
        // A signal ends the control loop through the stop pipe; the loop's end
        // (input closed, "quit") wakes the signal wait with SIGTERM.
        std::thread control([&] {
            end = qx::sim::serve_lines(
                STDIN_FILENO, stdout, stop[0],
                [&sim](const std::string &line, std::string &reply) { return sim.control(line, reply); });
            if (end != qx::sim::ControlEnd::stopped)
                ::kill(::getpid(), SIGTERM);
        });
        int sig = 0;
        sigwait(&set, &sig);
        const char c = 0;
        (void)!::write(stop[1], &c, 1);
        control.join();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qx-sim: %s\n", e.what());
        ::close(stop[0]);
        ::close(stop[1]);
        return 1;
    }
    ::close(stop[0]);
    ::close(stop[1]);
    return qx::tools::finish_output(tool, 0);
}
