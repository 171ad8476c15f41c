#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "control_channel.h"
#include "output_check.h"

namespace qx::sim {

namespace {

std::string option_text(const ProgramOption &o)
{
    return o.argument.empty() ? o.name : o.name + " " + o.argument;
}

const ProgramOption *option_named(const Program &program, const std::string &name)
{
    for (const auto &o : program.options)
        if (o.name == name)
            return &o;
    return nullptr;
}

int usage_error(const Program &program)
{
    (void)std::fputs(program_usage(program).c_str(), stderr);
    return 2;
}

// The stop pipe's two ends, closed when the loop is over.
struct StopPipe {
    int fd[2] = {-1, -1};
    ~StopPipe()
    {
        for (const int f : fd)
            if (f >= 0)
                ::close(f);
    }
};

} // namespace

std::string program_usage(const Program &program)
{
    std::string u = "usage: " + program.name;
    // Appended piece by piece: GCC 12's optimiser misreads `" [" + std::string&&` as an
    // overlapping copy (-Wrestrict).
    for (const auto &o : program.options) {
        u.append(o.required ? " " : " [").append(option_text(o));
        if (!o.required)
            u.push_back(']');
    }
    u.push_back('\n');
    return u;
}

std::string program_help(const Program &program)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto &o : program.options)
        rows.emplace_back(option_text(o), o.help);
    rows.emplace_back("--help", "prints this text");
    rows.emplace_back("--version", "prints the program's version");
    std::size_t width = 0;
    for (const auto &r : rows)
        width = std::max(width, r.first.size());
    std::string h = program_usage(program) + program.summary + "\nOptions:\n";
    for (const auto &[left, right] : rows)
        h.append("  ").append(left).append(width - left.size() + 2, ' ').append(right).append("\n");
    return h + "\n" + program.control_help;
}

int run_program(const Program &program, int argc, char **argv, const std::function<Started()> &start)
{
    std::vector<const ProgramOption *> given;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            (void)std::fputs(program_help(program).c_str(), stdout); // checked by finish_output
            return qx::tools::finish_output(program.name.c_str(), 0);
        }
        if (arg == "--version") {
            std::printf("%s (qx) %s\n", program.name.c_str(), program.version.c_str());
            return qx::tools::finish_output(program.name.c_str(), 0);
        }
        std::string value;
        bool has_value = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
            has_value = true;
        }
        const ProgramOption *o = option_named(program, arg);
        if (!o || (o->argument.empty() && has_value))
            return usage_error(program);
        if (!o->argument.empty() && !has_value) {
            if (i + 1 >= argc)
                return usage_error(program);
            value = argv[++i];
        }
        if (const std::string why = o->handle(value); !why.empty()) {
            (void)std::fprintf(stderr, "%s: %s\n", program.name.c_str(), why.c_str());
            return usage_error(program);
        }
        given.push_back(o);
    }
    for (const auto &o : program.options)
        if (o.required && std::find(given.begin(), given.end(), &o) == given.end())
            return usage_error(program);

    // A reader that goes away must not end the program before the device is gone: a
    // lost answer is a write error instead.  The signals that end it are taken by
    // sigwait below; they are blocked before the device starts its threads, which
    // inherit the mask.
    (void)::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    StopPipe stop;
    if (::pipe2(stop.fd, O_CLOEXEC) != 0) {
        (void)std::fprintf(stderr, "%s: %s\n", program.name.c_str(), std::strerror(errno));
        return 1;
    }
    try {
        Started started = start();
        if (started.status != 0) {
            (void)std::fprintf(stderr, "%s: %s\n", program.name.c_str(), started.error.c_str());
            return started.status;
        }
        (void)std::fputs(started.banner.c_str(), stdout); // the flush below tells
        if (std::fflush(stdout) != 0)
            return qx::tools::finish_output(program.name.c_str(), 1);
        // A signal ends the control loop through the stop pipe; the loop's own end
        // ("quit", or the input's end where that ends the program) wakes the signal
        // wait with SIGTERM.
        std::thread control([&] {
            const ControlEnd end = serve_lines(STDIN_FILENO, stdout, stop.fd[0], started.on_line);
            if (end == ControlEnd::quit || (end == ControlEnd::input_ended && started.ends_at_input_end))
                ::kill(::getpid(), SIGTERM);
        });
        int sig = 0;
        sigwait(&set, &sig);
        const char c = 0;
        (void)!::write(stop.fd[1], &c, 1);
        control.join();
    } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "%s: %s\n", program.name.c_str(), e.what());
        return 1;
    }
    return qx::tools::finish_output(program.name.c_str(), 0);
}

} // namespace qx::sim
