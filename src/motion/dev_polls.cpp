// The controller's registration with the device event thread: one poll per backend
// kind, chosen when the controller is added.
#include "motion/dev_polls.h"

#include "common/handle_value.h"
#include "devthread/devthread.h"
#include "motion/motion_internal.h"
#include "motion/pmac_internal.h"
#include "qx/devthread.h"

namespace {

using qx::devthread::PollFn;

PollFn kind_polls[4] = {nullptr, qx::devthread::poll_serial, qx::motion::pmac::poll_pmac,
                        qx::motion::poll_ktx};

} // namespace

namespace qx::motion {

int resolve_poll(void *context, PollFn *poll)
{
    auto *mci = static_cast<mc_info_t *>(context);
    if (!mci)
        return ERR_INVALID_PARAM;
    if (mci->kind < MC_KIND_SERIAL || mci->kind > MC_KIND_LIBRARY || !kind_polls[mci->kind])
        return ERR_MC_NOT_AVAIL;
    *poll = kind_polls[mci->kind];
    return 0;
}

// The PMAC and motion library backends add their event tests here.
void set_kind_poll(int kind, PollFn poll)
{
    if (kind == MC_KIND_PMAC || kind == MC_KIND_LIBRARY)
        kind_polls[kind] = poll;
}

int register_controller(mc_info_t *mci)
{
    if (!mci)
        return ERR_INVALID_PARAM;
    return dev_add_device(DEV_TYPE_MOTION, qx::handle_value(mci->handle), mci);
}

} // namespace qx::motion
