/*
 * Supplies the default host hooks, which report no abort and do no idle work. Calls into the hooks
 * the host sets skip any null entry.
 */
#include "common/host_hooks.h"

namespace {
int never_aborted(int)
{
    return 0;
}
int spare_default(int)
{
    return 0;
}
void idle_default() {}
} // namespace

extern "C" {
QX_API u_host_hooks_t u_host_hooks = {never_aborted, spare_default, idle_default};
}

namespace qx {

bool host_aborted()
{
    auto hook = u_host_hooks.abortHook;
    return hook != nullptr && hook(0) != 0;
}

void host_idle()
{
    if (auto hook = u_host_hooks.idleHook)
        hook();
}

} // namespace qx
