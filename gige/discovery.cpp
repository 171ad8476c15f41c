/*
 * Finds GigE Vision cameras reachable through one network interface. interface_addresses looks up
 * the interface's IPv4 and broadcast addresses. discover binds a UDP socket to the first address,
 * sends one discovery command to the second on the GVCP port, then reads datagrams until the
 * timeout. It turns each well-formed acknowledgement into a CameraInfo, using text_field and be32
 * to decode the fixed-offset fields of the payload. No state outlives a call: the socket and GLib
 * address objects are released through Unref when discover returns.
 */
#include "discovery.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <memory>

namespace qx::gige {

namespace {

constexpr guint16 gvcp_port = 3956;
constexpr std::size_t ack_header = 8;
constexpr std::size_t discovery_ack_size = 248; // the answer's payload

// Reads a fixed-width, NUL-padded text field. The string stops at the first NUL, or keeps all size
// bytes when there is none, so a field filled to the brim has no terminator and still reads whole.
std::string text_field(const guint8 *p, std::size_t size)
{
    std::string s(reinterpret_cast<const char *>(p), size);
    s.resize(s.find('\0') == std::string::npos ? size : s.find('\0'));
    return s;
}

// Big-endian read: bytes 0A 00 00 05 give 0x0A000005, which discover prints as 10.0.0.5.
uint32_t be32(const guint8 *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The interface's IPv4 address and broadcast address, dotted.
bool interface_addresses(const std::string &name, std::string *local, std::string *broadcast,
                         std::string *error)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        *error = "cannot list the network interfaces";
        return false;
    }
    // getifaddrs gives one entry per address family, so the same name recurs; named tells a
    // missing interface from one that exists without IPv4, so the error below can say which.
    bool named = false;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_name || name != i->ifa_name)
            continue;
        named = true;
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char a[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, a, sizeof a);
        *local = a;
        // The loop stops only at an IPv4 entry that has a broadcast address; an IPv4 entry without
        // one leaves local set and the search goes on through later entries of the same name.
        if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_broadaddr)->sin_addr, a, sizeof a);
            *broadcast = a;
            break;
        }
    }
    // Errors are picked in order of cause: no such name, then no IPv4, then no broadcast. The
    // result is error->empty(), which relies on discover clearing *error and passing fresh empty
    // strings.
    freeifaddrs(list);
    if (!named)
        *error = "no network interface " + name;
    else if (local->empty())
        *error = "interface " + name + " has no IPv4 address";
    else if (broadcast->empty())
        *error = "interface " + name + " has no IPv4 broadcast address";
    return error->empty();
}

struct Unref {
    void operator()(void *p) const { g_object_unref(p); }
};

} // namespace

bool discover(const std::string &interface, int timeoutMs, std::vector<CameraInfo> *found, std::string *error)
{
    error->clear();
    std::string local, broadcast;
    if (!interface_addresses(interface, &local, &broadcast, error))
        return false;
    GError *err = nullptr;
    // Every setup failure goes through here. It builds the message from GLib's error when one was
    // set, frees it, and returns false so callers can write return failed(...).
    auto failed = [&](const char *what) {
        *error = std::string(what) + ": " + (err ? err->message : "failed");
        g_clear_error(&err);
        return false;
    };
    std::unique_ptr<GSocket, Unref> sock(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &err));
    if (!sock)
        return failed("cannot make a socket");
    // Binding to the interface's own address with port 0 lets the system pick a free port, and
    // answers sent back to that address and port arrive on this socket.
    std::unique_ptr<GInetAddress, Unref> from(g_inet_address_new_from_string(local.c_str()));
    std::unique_ptr<GSocketAddress, Unref> bindTo(g_inet_socket_address_new(from.get(), 0));
    if (!g_socket_bind(sock.get(), bindTo.get(), FALSE, &err))
        return failed(("cannot bind to " + local).c_str());
    // A datagram socket without the broadcast option is refused when it sends to a broadcast
    // address.
    g_socket_set_broadcast(sock.get(), TRUE);
    std::unique_ptr<GInetAddress, Unref> to(g_inet_address_new_from_string(broadcast.c_str()));
    std::unique_ptr<GSocketAddress, Unref> dest(g_inet_socket_address_new(to.get(), gvcp_port));
    // DISCOVERY_CMD, acknowledge asked for, answers by broadcast allowed.
    const guint8 cmd[8] = {0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
    if (g_socket_send_to(sock.get(), dest.get(), reinterpret_cast<const gchar *>(cmd), sizeof cmd, nullptr,
                         &err) != static_cast<gssize>(sizeof cmd))
        return failed(("cannot send to " + broadcast).c_str());
    // The timeout is one overall deadline in monotonic microseconds; for example, 500 ms becomes
    // now + 500000. A stream of answers cannot stretch the wait, because each wait gets only what
    // is left.
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
    for (;;) {
        const gint64 left = deadline - g_get_monotonic_time();
        // A wait that times out or fails ends the search without an error: whatever arrived so far
        // is the result.
        if (left <= 0 || !g_socket_condition_timed_wait(sock.get(), G_IO_IN, left, nullptr, &err))
            break;
        guint8 buf[1024];
        const gssize n =
            g_socket_receive(sock.get(), reinterpret_cast<gchar *>(buf), sizeof buf, nullptr, &err);
        // Anything shorter than header plus payload (256 bytes), or with another header, is
        // skipped, so the fixed offsets read below stay inside buf.
        if (n < static_cast<gssize>(ack_header + discovery_ack_size) || buf[0] != 0 || buf[1] != 0 ||
            buf[2] != 0x00 || buf[3] != 0x03)
            continue; // not a successful DISCOVERY_ACK
        const guint8 *p = buf + ack_header;
        CameraInfo c;
        // Fields are read at fixed payload offsets. The address comes as one big-endian word and
        // the MAC as six bytes, each formatted into a, which is reused for both.
        const uint32_t ip = be32(p + 0x24);
        char a[32];
        std::snprintf(a, sizeof a, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
        c.address = a;
        std::snprintf(a, sizeof a, "%02x:%02x:%02x:%02x:%02x:%02x", p[0x0A], p[0x0B], p[0x0C], p[0x0D],
                      p[0x0E], p[0x0F]);
        c.mac = a;
        c.manufacturer = text_field(p + 0x48, 32);
        c.model = text_field(p + 0x68, 32);
        c.version = text_field(p + 0x88, 32);
        c.serial = text_field(p + 0xD8, 16);
        c.userName = text_field(p + 0xE8, 16);
        found->push_back(std::move(c));
    }
    // The last wait's error is dropped, since a timeout is the normal end of discovery.
    g_clear_error(&err);
    return true;
}

} // namespace qx::gige
