// The motion library backend's open and close: the library's connection, its CAN
// events, and the CAN traffic handed back to the system.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "devices/can/can_events.h"
#include "motion/backend_ktx.h"
#include "motion/motion_internal.h"
#include "motion/mwi_library.h"
#include "platform/clock.h"
#include "qx/can.h"

namespace qx::motion::ktx_ops {

void ktx_emcy(uint32_t v0, uint32_t v1, uint32_t v2, uint8_t b0, mwi_emcy_record_t r, uint8_t b1)
{
    // Copies the library's emergency record into the CAN layer's structure and forwards everything
    // to the CAN emergency handler.
    const can_ktx_emcy_data_t d{r.value, r.byte};
    ReceiveKtxEmcyHandler(v0, v1, v2, b0, &d, b1);
}

// The system takes the CAN traffic back on the CAN board.
void hand_back_can(sys_info_t *si)
{
    // Only a system whose instrument board type is kCanBoard gets its CAN events registered again.
    if (!si || si->instrBdType != kCanBoard)
        return;
    if (can_register_events(si, 1) == 0)
        u_msg_sink("KT registered for processing of CAN events\n");
    else
        u_msg_sink("Error registering for KT processing of CAN events\n");
}

int close_comm(sys_info_t *si, mc_info_t *mci)
{
    if (!mci)
        return ERR_INVALID_PARAM;
    // A description of another kind is refused. One that is already closed, or a library without
    // CloseComm, gives success with no effect.
    if (mci->kind != MC_KIND_LIBRARY)
        return ERR_MC_WRONG_MC;
    if (mci->handle == QX_INVALID_HANDLE || !fn().CloseComm)
        return 0;
    void *h = lib_handle(mci);
    if (mwi::has_can_events()) {
        fn().UnregisterCanEvents(h);
        // Any library text that appears after unregistering is printed as an error, but closing
        // continues.
        if (const char *t = lib_text(mci); *t)
            u_msg_sink("mc_close_comm_ktx() error unregistering PDO and EMCY events\n%s\n", t);
    }
    // If CloseComm fails, the handle is kept, and the wrapper interface and CAN traffic are left
    // as they are.
    if (int rc = mc_mwi_error(fn().CloseComm(h)); rc != 0)
        return fail(mci, "mc_close_comm_ktx", rc);
    // The handle is cleared and the report start is forgotten, so a later open begins without the
    // old 3000 ms window.
    mci->handle = QX_INVALID_HANDLE;
    report_start.erase(mci);
    fn().CloseMotionWrapperInterface();
    hand_back_can(si);
    return 0;
}

int open_work(sys_info_t *si, const char *name, uint8_t flag1)
{
    mc_info_t *mci = si->motionCtrlInfo;
    if (mci->kind != MC_KIND_LIBRARY)
        return ERR_MC_WRONG_MC;
    if (int rc = mc_mwi_load(); rc != 0)
        return rc;
    fn().InitMotionWrapperInterface();
    // Any connection that is still open is closed first. close_comm's result is ignored here.
    if (mci->handle != QX_INVALID_HANDLE)
        close_comm(si, mci);
    // 16 bytes hold the longest dotted address, 15 characters plus the terminator. Without CAN
    // info, the address passed to OpenComm is null.
    char bridge[16];
    const char *address = nullptr;
    if (si->canInfo) {
        const uint8_t *ip = si->canInfo->ipAddress;
        // the buffer holds the longest text
        (void)std::snprintf(bridge, sizeof bridge, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
        address = bridge;
    }
    void *h = nullptr;
    const int st = fn().OpenComm(name, address, &h, flag1 == 1 ? 1 : 0, 1);
    if (st != 0) {
        const int e = mc_mwi_error(st);
        u_msg_sink("mc_open_comm_ktx() error opening %s err=%d\n", name, e);
        const char *t = fn().GetErrorString(h);
        u_msg_sink("mc_open_comm_ktx() error message\n%s\n", t ? t : "");
        // Configuration and confirm-init errors pass through unchanged. A kill switch becomes
        // ERR_MC_KILL_SWITCH_DURING_INIT, and any other failure becomes ERR_MC_COMM.
        if (e == ERR_MC_CONFIG_CORRUPT || e == ERR_MC_CONFIG_MISSING || e == ERR_MC_CONFIRM_INIT)
            return e;
        return e == ERR_MC_KILL_SWITCH ? ERR_MC_KILL_SWITCH_DURING_INIT : ERR_MC_COMM;
    }
    mci->handle = reinterpret_cast<qx_handle_t>(h);
    // A fresh connection starts with no report window, so get_event refreshes positions at once.
    report_start.erase(mci);
    const char *file = nullptr;
    if (mwi::has_config_file())
        file = fn().GetConfigurationFile(h);
    else
        file = "Unknown - Look in SystemInfo.config";
    u_msg_sink("  Effective motion config file: %s\n", file ? file : "");
    // A zero result from RegisterCanEvents is reported as a registration failure, but the open
    // still succeeds.
    if (mwi::has_can_events() && fn().RegisterCanEvents(h, ReceiveKtxPdoHandler, ktx_emcy) == 0)
        u_msg_sink("mc_open_comm_ktx() failed to register for PDO and EMCY events\n%s\n", lib_text(mci));
    return 0;
}

// The open runs on a worker of its own while this thread keeps the host's idle hook
// running once a second; the worker answering ends the wait at once.
int open_comm(sys_info_t *si, const char *name, uint8_t flag1, uint8_t)
{
    if (!si || !si->motionCtrlInfo || !name)
        return ERR_INVALID_PARAM;
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        int rc = 0;
    } shared;
    std::thread worker;
    // The worker is a party of a simulated clock: its time passes only while it waits.
    std::shared_ptr<qx::platform::ThreadParty> party;
    try {
        party = qx::platform::ThreadParty::enlist();
        // The worker copies party, which keeps the simulation membership alive for as long as the
        // worker runs.
        worker = std::thread([&, party] {
            party->run([&] {
                const int rc = open_work(si, name, flag1);
                std::lock_guard lock(shared.m);
                shared.rc = rc;
                shared.done = true;
                shared.cv.notify_all();
            });
        });
    } catch (const std::exception &) { // std::system_error, std::bad_alloc
        // If the thread or the enlistment cannot be created, the membership is left and the open
        // runs on this thread instead. In that case no idle hook runs.
        if (party)
            party->leave();
        shared.rc = open_work(si, name, flag1);
        shared.done = true;
    }
    if (worker.joinable()) {
        auto &clock = qx::platform::clock();
        const auto second = std::chrono::milliseconds(1000);
        // A real_grace of max marks the real clock. Any other value means the simulated clock is
        // in use.
        const bool simulated = clock.real_grace() != std::chrono::milliseconds::max();
        const std::function<bool()> done = [&] {
            std::lock_guard lock(shared.m);
            return shared.done;
        };
        std::unique_lock lock(shared.m);
        while (!shared.done) {
            if (!simulated) {
                // On the real clock, the wait ends as soon as the worker signals, or after one
                // second.
                if (shared.cv.wait_for(lock, second, [&] { return shared.done; }))
                    break;
            } else {
                // Real time while the worker is at work; the second passes on the clock
                // once every party of the simulation waits.
                lock.unlock();
                {
                    qx::platform::ClockWait cw(done, second.count());
                    const auto start = std::chrono::steady_clock::now();
                    for (;;) {
                        if (done())
                            break;
                        const auto next = cw.next();
                        // In the grace case, the wait is real time for up to min(second, grace).
                        // If the worker is still busy and grace was shorter, the rest of the
                        // second is slept on the clock.
                        if (next == qx::platform::ClockWait::Next::grace) {
                            std::unique_lock l(shared.m);
                            const auto real = std::min<std::chrono::milliseconds>(second, clock.real_grace());
                            if (!shared.cv.wait_for(l, real, [&] { return shared.done; }) && real < second) {
                                l.unlock();
                                clock.sleep_for(second - real); // the rest of the second
                            }
                            break;
                        }
                        // A time-out from the clock, or a full real second in this loop, passes
                        // the second on the clock. Otherwise the loop polls again after 1 ms.
                        if (next == qx::platform::ClockWait::Next::time_out ||
                            std::chrono::steady_clock::now() - start >= second) {
                            cw.pass();
                            break;
                        }
                        std::unique_lock l(shared.m);
                        shared.cv.wait_for(l, std::chrono::milliseconds(1), [&] { return shared.done; });
                    }
                }
                lock.lock();
                if (shared.done)
                    break;
            }
            // The mutex is released around the idle hook, so the worker can report while the hook
            // runs.
            lock.unlock();
            if (u_host_hooks.idleHook)
                u_host_hooks.idleHook();
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    // A failed open hands CAN traffic back to the system, just as a close does.
    if (shared.rc != 0)
        hand_back_can(si);
    return shared.rc;
}

int clear_comm(qx_handle_t)
{
    // There is nothing to clear for this backend, so the call always succeeds.
    return 0;
}

} // namespace qx::motion::ktx_ops
