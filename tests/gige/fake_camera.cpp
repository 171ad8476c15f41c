/*
 * Runs the fake camera program as a child process on loopback and discards its standard output and
 * error. It then probes the camera's control channel with a single register-read datagram until an
 * acknowledgement comes back. pid_ is -1 whenever no child is owned: after a failed spawn, when
 * the program is unavailable, and after kill(). kill() force-stops and reaps the child, and
 * because it resets pid_, the destructor's own call does nothing.
 */
#include "fake_camera.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace qx::test {

// Each call makes its own socket. If creation fails the result is false.
bool gvcp_answers(int timeoutMs)
{
    GError *err = nullptr;
    GSocket *sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &err);
    if (!sock) {
        g_clear_error(&err);
        return false;
    }
    GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *to = g_inet_socket_address_new(loopback, 3956);
    // READREG of register 0 (the version), acknowledgement asked for.
    const guint8 request[12] = {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01, 0, 0, 0, 0};
    bool answered = false;
    // Only a send of all 12 bytes counts. Any failure leaves answered false and goes straight to
    // cleanup.
    if (g_socket_send_to(sock, to, reinterpret_cast<const gchar *>(request), sizeof request, nullptr, &err) ==
        static_cast<gssize>(sizeof request)) {
        // With the socket's own timeout off, the wait is bounded only by the timed wait, which
        // takes microseconds: for example, 100 ms becomes 100000.
        g_socket_set_timeout(sock, 0);
        if (g_socket_condition_timed_wait(sock, G_IO_IN, static_cast<gint64>(timeoutMs) * 1000, nullptr,
                                          &err)) {
            guint8 reply[64];
            const gssize n =
                g_socket_receive(sock, reinterpret_cast<gchar *>(reply), sizeof reply, nullptr, &err);
            // A reply shorter than 8 bytes, or one without the acknowledgement code in bytes 2–3,
            // counts as no answer.
            answered = n >= 8 && reply[2] == 0x00 && reply[3] == 0x81; // READREG_ACK
        }
    }
    // Runs on every path after the socket exists, whether the send, the wait or the receive
    // failed.
    g_clear_error(&err);
    g_object_unref(to);
    g_object_unref(loopback);
    g_object_unref(sock);
    return answered;
}

// False when the configured program path is empty. GigeTest then skips.
bool FakeCamera::available()
{
    return QX_FAKE_GV_CAMERA[0] != '\0';
}

// If the program is unavailable, this returns at once, leaving pid_ at -1 and started() false.
FakeCamera::FakeCamera(const std::vector<std::string> &extra)
{
    if (!available())
        return;
    std::vector<std::string> args = {QX_FAKE_GV_CAMERA, "-i", "127.0.0.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers refer into args, which outlives the spawn call. The list ends with nullptr as
    // posix_spawn requires.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On failure no child exists, so pid_ is reset and kill() will do nothing.
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    // The program binds its port within moments of starting; 50 tries of 100 ms.
    for (int i = 0; i < 50 && !answered_; ++i)
        answered_ = gvcp_answers(100);
}

FakeCamera::~FakeCamera()
{
    kill();
}

// Sends SIGKILL, then waitpid reaps the child so it does not linger as a zombie. Resetting pid_
// makes later calls do nothing.
void FakeCamera::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace qx::test
