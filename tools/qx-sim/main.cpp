// qx-sim: a whole simulated instrument of one family.  It writes the configuration
// directory, starts the emulators, prints the environment a host needs and a line
// "ready", then serves the control channel on its standard input until the input
// ends, "quit", SIGINT, SIGTERM or SIGHUP; then it removes everything it made.
#include <fcntl.h>
#include <poll.h>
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
#include "fgsim.h"
#include "sim_instrument.h"

namespace {

constexpr const char *tool = "qx-sim";

void usage(std::FILE *to)
{
    std::fprintf(to, "usage: qx-sim --family xrtv|tvr|kst|jif|ftp|tundra|can [--camera COMMAND]...\n");
}

enum class End { input_ended, quit, stopped };

// Commands from in, one a line, until its end, "quit" or a byte on stop_fd.
End serve(qx::sim::SimInstrument &sim, int in, int stop_fd)
{
    std::string pending;
    char buf[1024];
    for (;;) {
        pollfd p[2] = {{in, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return End::input_ended;
        }
        if (p[1].revents & POLLIN)
            return End::stopped;
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return End::input_ended;
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::string reply;
            const bool more = sim.control(line, reply);
            std::fputs(reply.c_str(), stdout);
            std::fflush(stdout);
            if (!more)
                return End::quit;
        }
    }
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
                        "\"ready\", then reads commands on standard input until it ends.\n%s%s%s",
                        qx::sim::SimInstrument::control_help, qx::fgsim::control_help, qx::sim::control_help);
            return qx_tools::finish_output(tool, 0);
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("qx-sim (qx) %s\n", QX_VERSION_TEXT);
            return qx_tools::finish_output(tool, 0);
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
    End end = End::stopped;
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
            return qx_tools::finish_output(tool, 1);
        // A signal ends the control loop through the stop pipe; the loop's end
        // (input closed, "quit") wakes the signal wait with SIGTERM.
        std::thread control([&] {
            end = serve(sim, STDIN_FILENO, stop[0]);
            if (end != End::stopped)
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
    return qx_tools::finish_output(tool, 0);
}
