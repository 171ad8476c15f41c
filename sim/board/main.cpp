// qx-sim-board: an emulated instrument board on a pseudo-terminal.  It prints the
// path to give the library as the board's serial device (InstrComm) and runs until
// interrupted (or, with --exit-on-eof, until its standard input ends).  With
// --control PATH it reads control lines (control.h) from PATH, a FIFO that clients
// open, write and close in turn (it is reopened after each).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "board_emulator.h"
#include "control.h"

int main(int argc, char **argv)
{
    using qx::serial::Family;
    Family family = Family::xrtv;
    bool exit_on_eof = false;
    const char *control = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *value = nullptr;
        if (std::strcmp(a, "--exit-on-eof") == 0) {
            exit_on_eof = true;
            continue;
        }
        if (std::strcmp(a, "--control") == 0 && i + 1 < argc) {
            control = argv[++i];
            continue;
        }
        if (std::strcmp(a, "--family") == 0 && i + 1 < argc)
            value = argv[++i];
        else if (std::strncmp(a, "--family=", 9) == 0)
            value = a + 9;
        if (!value) {
            std::fprintf(stderr, "usage: %s --family xrtv|tvr|jif|ftp [--exit-on-eof] [--control PATH]\n",
                         argv[0]);
            return 2;
        }
        if (std::strcmp(value, "xrtv") == 0)
            family = Family::xrtv;
        else if (std::strcmp(value, "tvr") == 0)
            family = Family::tvr;
        else if (std::strcmp(value, "jif") == 0)
            family = Family::jif;
        else if (std::strcmp(value, "ftp") == 0)
            family = Family::ftp;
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
        if (exit_on_eof) {
            std::thread([] {
                char buf[256];
                while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
                }
                ::kill(::getpid(), SIGTERM);
            }).detach();
        }
        if (control != nullptr) {
            std::thread([&board, control, name = argv[0]] {
                for (;;) {
                    int fd = ::open(control, O_RDONLY | O_CLOEXEC);
                    if (fd < 0) {
                        std::fprintf(stderr, "%s: cannot open %s\n", name, control);
                        return;
                    }
                    std::string pending;
                    char buf[256];
                    ssize_t n;
                    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                        pending.append(buf, static_cast<std::size_t>(n));
                        std::size_t eol;
                        while ((eol = pending.find('\n')) != std::string::npos) {
                            std::string error;
                            if (!qx::sim::apply_control_line(board, std::string_view(pending).substr(0, eol),
                                                             error))
                                std::fprintf(stderr, "%s: %s\n", name, error.c_str());
                            pending.erase(0, eol + 1);
                        }
                    }
                    ::close(fd);
                }
            }).detach();
        }
        int sig = 0;
        sigwait(&set, &sig);
        if (control != nullptr) {
            // The control thread may still be reading: the board is stopped, not
            // destroyed under it.
            board.stop();
            std::fflush(stdout);
            std::_Exit(0);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
