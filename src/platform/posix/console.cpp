/*
 * Tells, without blocking, whether a key press waits on standard input, and only when that input
 * is a terminal.
 */
#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

namespace qx::platform {

bool console_key_waiting()
{
    if (!::isatty(STDIN_FILENO))
        return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

} // namespace qx::platform
