// PDOs and emergencies: registration, the queue, and the callback thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cansim.h"
#include "sim_bus.h"

namespace qx::sim::cansim {

// ---- Events ------------------------------------------------------------------------

int Bus::register_events(CAN_PDO_CALLBACK on_pdo, CAN_EMCY_CALLBACK on_emcy)
{
    std::unique_lock lock(mutex_);
    // The injected failure is consumed before the connection check, so it fires even while
    // disconnected.
    if (int f = injected_failure("CAN_RegisterEvents"))
        return f;
    // Registering a callback needs the connection. Clearing both is allowed at any time.
    if (!connected_ && (on_pdo || on_emcy))
        return CAN_STATUS_NOT_CONNECTED;
    on_pdo_ = on_pdo;
    on_emcy_ = on_emcy;
    // The thread starts on first registration. The notify delivers whatever was queued before the
    // callbacks existed.
    if (on_pdo || on_emcy) {
        start_thread_locked(lock);
        work_.notify_all();
        return CAN_OK;
    }
    // A callback that clears the callbacks already holds callback_mutex_, and locking it again
    // would deadlock. On other threads, taking and releasing it waits out the running callback.
    // run re-checks the callbacks after acquiring it, so none starts afterwards.
    bool on_thread = std::this_thread::get_id() == thread_id_;
    lock.unlock();
    // A callback that is running finishes before we return; none starts afterwards.
    if (!on_thread)
        std::lock_guard wait_for_callback(callback_mutex_);
    return CAN_OK;
}

int Bus::register_pdo(const CAN_PDO *pdo)
{
    std::lock_guard lock(mutex_);
    if (int f = connected_call_locked("CAN_RegisterPDO"))
        return f;
    if (!pdo)
        return CAN_STATUS_ERROR;
    // A COB-ID registered twice is kept once.
    if (std::find(registered_.begin(), registered_.end(), pdo->cobId) == registered_.end())
        registered_.push_back(pdo->cobId);
    return CAN_OK;
}

int Bus::get_pdo(CAN_PDO *pdo)
{
    std::lock_guard lock(mutex_);
    // Due node actions run first, so PDOs they send can be read by this call.
    run_due_locked();
    if (int f = injected_failure("CAN_GetPDO"))
        return f;
    if (!pdo)
        return CAN_STATUS_ERROR;
    if (pdos_.empty())
        return CAN_STATUS_NO_PDO;
    // When the front PDO is among the unannounced tail, the count drops so the callback never
    // announces one already read. With 2 queued and 2 unannounced it becomes 1; with 3 queued it
    // stays 2.
    if (pdos_.size() <= unannounced_)
        --unannounced_;
    *pdo = pdos_.front();
    pdos_.pop_front();
    // The freed slot lets the thread generate the next stream PDO.
    if (stream_.remaining)
        work_.notify_all();
    return CAN_OK;
}

int Bus::unregister_pdos()
{
    std::lock_guard lock(mutex_);
    if (int f = connected_call_locked("CAN_UnregisterPDOs"))
        return f;
    // Only registrations are cleared; PDOs already queued stay readable.
    registered_.clear();
    return CAN_OK;
}

void Bus::start_thread_locked(std::unique_lock<std::mutex> &)
{
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    thread_id_ = thread_.get_id();
}

void Bus::stop_thread(std::unique_lock<std::mutex> &lock)
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    work_.notify_all();
    // Moving the thread out leaves thread_ unjoinable. The lock is released because run needs
    // mutex_ to see stop_.
    std::thread t = std::move(thread_);
    lock.unlock();
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
    lock.lock();
    thread_id_ = std::thread::id();
    // Cleared so a thread started later does not exit immediately.
    stop_ = false;
}

bool Bus::has_work() const
{
    if (on_emcy_ && !emcys_.empty())
        return true;
    if (on_pdo_ && unannounced_ > 0)
        return true;
    // Stream generation counts as work only while the queue has room, so a full queue parks the
    // thread instead of spinning.
    return on_pdo_ && stream_.remaining > 0 && pdos_.size() < pdo_capacity_;
}

// Takes the callback mutex without holding the state mutex (always in that order:
// a callback calls back into the library), then the state mutex again.
std::unique_lock<std::mutex> Bus::enter_callback(std::unique_lock<std::mutex> &lock)
{
    lock.unlock();
    std::unique_lock running(callback_mutex_);
    lock.lock();
    return running;
}

void Bus::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || has_work(); });
        if (stop_)
            break;
        busy_ = true;
        while (on_emcy_ && !emcys_.empty()) {
            std::unique_lock running = enter_callback(lock);
            // The callbacks or queue may have changed while waiting for callback_mutex_.
            if (!on_emcy_ || emcys_.empty())
                break;
            Emergency e = emcys_.front();
            emcys_.pop_front();
            CAN_EMCY_CALLBACK cb = on_emcy_;
            ++stats_.emcysDelivered;
            // The state lock is dropped during the callback so it can call the library;
            // callback_mutex_ stays held for register_events to wait on.
            lock.unlock();
            cb(e.nodeId, e.errorCode, &e.data, e.errorRegister);
            running.unlock();
            lock.lock();
        }
        // Example: first = 10, count = 3, capacity 2 queues 10 and 11. 12 follows once get_pdo
        // frees a slot. The number sits in timeStamp and the first 4 data bytes.
        while (on_pdo_ && stream_.remaining > 0 && pdos_.size() < pdo_capacity_) {
            CAN_PDO p{};
            p.cobId = stream_.cob;
            p.timeStamp = stream_.next;
            p.dataLength = 8;
            std::memcpy(p.data, &stream_.next, 4);
            ++stream_.next;
            --stream_.remaining;
            pdos_.push_back(p);
            ++unannounced_;
        }
        if (on_pdo_ && unannounced_ > 0) {
            std::unique_lock running = enter_callback(lock);
            if (on_pdo_ && unannounced_ > 0) {
                // All pending PDOs are announced in one call, with the overrun flag reported once
                // and then cleared.
                int n = int(unannounced_);
                int overrun = overrun_ ? 1 : 0;
                unannounced_ = 0;
                overrun_ = false;
                stats_.pdosAnnounced += uint32_t(n);
                CAN_PDO_CALLBACK cb = on_pdo_;
                lock.unlock();
                cb(n, overrun, 0, 0);
                running.unlock();
                lock.lock();
            }
        }
        // Ending the round lets wait_idle return once has_work is also false.
        busy_ = false;
        idle_.notify_all();
    }
}

} // namespace qx::sim::cansim
