// qx-sim-board: an emulated instrument board on a pseudo-terminal.  It prints the
// path to give the library as the board's serial device (InstrComm), then serves the
// control channel on its standard input until interrupted, "quit", or (with
// --exit-on-eof) the end of its input.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "board_emulator.h"
#include "control.h"

namespace {

void usage(std::FILE *to, const char *program)
{
    std::fprintf(to, "usage: %s --family xrtv|tvr|jif|ftp [--exit-on-eof]\n", program);
}

} // namespace

int main(int argc, char **argv)
{
    using qx::serial::Family;
    Family family = Family::xrtv;
    bool exit_on_eof = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *value = nullptr;
        if (std::strcmp(a, "--exit-on-eof") == 0) {
            exit_on_eof = true;
            continue;
        }
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage(stdout, argv[0]);
            std::printf("Prints the emulated board's serial device path, then serves commands.\n%s",
                        qx::sim::control_help().c_str());
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("qx-sim-board (qx) %s\n", QX_VERSION_TEXT);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(a, "--family") == 0 && i + 1 < argc)
            value = argv[++i];
        else if (std::strncmp(a, "--family=", 9) == 0)
            value = a + 9;
        if (!value) {
            usage(stderr, argv[0]);
            return 2;
        }
        if (const auto *row = qx::serial::family_named(value))
            family = row->family;
        else {
            std::fprintf(stderr, "%s: unknown family %s (xrtv, tvr, jif or ftp)\n", argv[0], value);
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        qx::sim::BoardEmulator board(family);
        std::printf("%s\n", board.port_path().c_str());
        std::fflush(stdout);
        // The control channel: commands on standard input.  "quit" ends the program,
        // and so does the end of the input with --exit-on-eof.  A signal ends it through
        // the stop pipe, and the thread is joined before the board goes.
        int stop[2];
        if (::pipe2(stop, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        std::thread control([&board, exit_on_eof, &stop] {
            const auto end = qx::sim::serve_control(board, STDIN_FILENO, stdout, stop[0]);
            if (end == qx::sim::ControlEnd::quit || (end == qx::sim::ControlEnd::input_ended && exit_on_eof))
                ::kill(::getpid(), SIGTERM);
        });
        int sig = 0;
        sigwait(&set, &sig);
        const char c = 0;
        (void)!::write(stop[1], &c, 1);
        control.join();
        ::close(stop[0]);
        ::close(stop[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
