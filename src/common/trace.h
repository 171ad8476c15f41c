// The link trace: every frame sent and received on the links named by QX_TRACE (a
// comma list of board, serial, can, or all) goes to the message sink, one line each:
//   trace <seconds on the qx clock> <link> <port> <'>' sent | '<' received> <hex bytes> [name]
// Off, a trace point costs one relaxed load and a branch.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace qx::trace {

enum Link : unsigned {
    board = 1u,
    serial = 2u,
    can = 4u,
};

namespace detail {
inline std::atomic<int> mask{-1}; // -1: QX_TRACE not read yet
int load_mask();
} // namespace detail

inline bool on(Link link)
{
    int m = detail::mask.load(std::memory_order_relaxed);
    if (m < 0)
        m = detail::load_mask();
    return (static_cast<unsigned>(m) & link) != 0;
}

// The links a QX_TRACE value names; words it does not know are ignored.
unsigned parse(std::string_view text);
// Reads QX_TRACE again (a host or a test that changed it).
void reload();

enum class Direction { sent, received };

// One frame; name (a command's name, say) is left out when empty.
void frame(Link link, std::string_view port, Direction dir, std::span<const uint8_t> bytes,
           std::string_view name = {});

} // namespace qx::trace
