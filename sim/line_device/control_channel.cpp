/*
 * Turns text lines into device commands and their answers. control_words splits a line on blanks;
 * control_line answers blank, quit and help itself and gives every other line to the channel's
 * command; word_channel wraps a word-level handler so its answer ends in ok or error. serve_lines
 * reads a file descriptor, cuts its bytes into lines and runs each through an on_line callback
 * such as control_lines returns, writing each reply to out.
 */
#include "control_channel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

namespace qx::sim {

ControlWords control_words(const std::string &line)
{
    std::istringstream in(line);
    ControlWords w;
    for (std::string word; in >> word;)
        w.push_back(word);
    return w;
}

bool control_line(const ControlChannel &channel, const std::string &line, std::string &reply)
{
    const ControlWords w = control_words(line);
    reply.clear();
    // A blank or all-blank line leaves reply empty, so serve_lines writes nothing for it.
    if (w.empty())
        return true;
    // quit followed by other words is not the quit command; it goes to the device like any other
    // line.
    if (w.size() == 1 && w[0] == "quit") {
        reply = "ok\n";
        return false;
    }
    if (w.size() == 1 && w[0] == "help")
        reply = channel.help + "ok\n";
    else
        channel.command(line, reply);
    return true;
}

ControlChannel word_channel(std::string help, WordCommand run)
{
    return {std::move(help), [run = std::move(run)](const std::string &line, std::string &reply) {
                std::string out;
                const std::string why = run(control_words(line), out);
                // An empty refusal means the words were taken: out "x\n" gives "x\nok\n"; a
                // refusal "bad" gives "error: bad\n" and out is dropped.
                reply = why.empty() ? out + "ok\n" : "error: " + why + "\n";
            }};
}

std::string unknown_command(const ControlWords &words)
{
    return "unknown command " + (words.empty() ? std::string() : words[0]);
}

std::function<bool(const std::string &line, std::string &reply)> control_lines(ControlChannel channel)
{
    return [channel = std::move(channel)](const std::string &line, std::string &reply) {
        return control_line(channel, line, reply);
    };
}

ControlEnd serve_lines(int in, std::FILE *out, int stop_fd,
                       const std::function<bool(const std::string &line, std::string &reply)> &on_line)
{
    std::string pending;
    std::string reply;
    // Runs one line and writes its answer; false when it asks to end.
    auto run = [&](std::string line) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        reply.clear();
        const bool more = on_line(line, reply);
        // a failed reply has nowhere to be reported; the next line is read as usual
        (void)std::fputs(reply.c_str(), out);
        (void)std::fflush(out);
        return more;
    };
    char buf[1024];
    for (;;) {
        pollfd p[2] = {{in, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // With stop_fd negative only the input is polled, and p[1] is never looked at.
        if (::poll(p, stop_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return ControlEnd::input_ended;
        }
        // The stop is checked before the input, so a stop wins even when input is also ready.
        if (stop_fd >= 0 && (p[1].revents & POLLIN))
            return ControlEnd::stopped;
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or a read error; either way the input is treated as ended.
        if (n <= 0) {
            // The last line need not end in a line end.
            if (!pending.empty() && !run(std::move(pending)))
                return ControlEnd::quit;
            return ControlEnd::input_ended;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        // Runs every complete line in the buffer; the bytes after the last newline wait for the
        // next read.
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!run(std::move(line)))
                return ControlEnd::quit;
        }
    }
}

} // namespace qx::sim
