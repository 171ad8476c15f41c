/*
 * Answers the scanner socket on a thread of its own. The constructor binds and listens on a Unix
 * stream socket, opens a wake pipe and starts run, which polls both. The destructor writes one
 * byte to the pipe, joins the thread, closes every descriptor and removes the socket file.
 * Connections are served one after another on that thread, each read for one line and given at
 * most one reply.
 */
#include "scanner_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qx::sim {

ScannerSocket::ScannerSocket(std::string path, Answers answers)
    : path_(std::move(path)), answers_(std::move(answers))
{
    sockaddr_un a{};
    // sun_path must hold the path and its terminating NUL.
    if (path_.size() >= sizeof a.sun_path)
        throw std::runtime_error("socket path too long: " + path_);
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listen_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (listen_ >= 0)
            ::close(listen_);
        ::unlink(path_.c_str());
        throw std::runtime_error("cannot listen at " + path_ + ": " + why);
    }
    thread_ = std::thread([this] { run(); });
}

ScannerSocket::~ScannerSocket()
{
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(path_.c_str());
}

void ScannerSocket::run()
{
    for (;;) {
        pollfd p[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake byte is checked before accepting, so a stop wins over a waiting connection.
        if (p[1].revents & POLLIN)
            return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        ::close(fd);
    }
}

// One request a connection: "frame N", "light" or "camera".
void ScannerSocket::serve(int fd)
{
    // Without a receive timeout, a client that never sends its line would hold the only serving
    // thread.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string line;
    char c = 0;
    // A line longer than 64 characters, or a peer that closes or times out first, leaves c unequal
    // to '\n' and gets no reply.
    while (line.size() < 64 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    if (c != '\n')
        return;
    std::string reply;
    char number[64];
    long n = 0;
    char tail = 0;
    // A count of 1 means nothing followed the number: "frame 3x" scans 2 and is refused, as is a
    // negative frame.
    if (std::sscanf(line.c_str(), "frame %ld%c", &n, &tail) == 1 && n >= 0 && answers_.frame) {
        (void)std::snprintf(number, sizeof number, "%.12g\n", answers_.frame(n)); // any %.12g number fits
        reply = number;
    } else if (line == "light" && answers_.light) {
        (void)std::snprintf(number, sizeof number, "%.12g\n", answers_.light()); // any %.12g number fits
        reply = number;
    } else if (line == "camera" && answers_.camera) {
        reply = answers_.camera() + "\n";
    } else {
        // Unknown requests, and requests without an answer function, are closed without a reply.
        return;
    }
    (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

} // namespace qx::sim
