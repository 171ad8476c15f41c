// CAN pass-through: the PDO and emergency callbacks run on the library's own thread.
#include "mwi_sim_state.h"

namespace qx::sim::mwisim {
namespace {

void callback_thread()
{
    Sim &s = sim();
    std::unique_lock lock(s.m);
    for (;;) {
        s.cv.wait(lock, [&] { return s.stop_thread || !s.pending.empty(); });
        if (s.stop_thread)
            return;
        Delivery d = s.pending.front();
        s.pending.pop_front();
        Callbacks cb = s.cb;
        s.delivering = true;
        lock.unlock();
        if (d.is_pdo && cb.pdo) {
            cb.pdo(d.a, d.b, d.data.data());
        } else if (!d.is_pdo && cb.emcy) {
            cb.emcy(d.a, d.b, d.c, d.b0, EmcyRecord{d.rvalue, d.rbyte}, d.b1);
        }
        lock.lock();
        s.delivering = false;
        ++s.delivered;
        s.cv.notify_all();
    }
}

int lib_register(void *h, PdoCallback pdo, EmcyCallback emcy)
{
    std::unique_lock<std::mutex> lock;
    Sim &s = lock_sim(lock);
    record(s, "RegisterCanEvents");
    if (injected(s, "RegisterCanEvents") != 0 || !own(s, h))
        return 0;
    s.cb = {pdo, emcy};
    if (!s.thread.joinable())
        s.thread = std::thread(callback_thread);
    return 1;
}

int lib_unregister(void *h)
{
    {
        std::unique_lock<std::mutex> lock;
        Sim &s = lock_sim(lock);
        record(s, "UnregisterCanEvents");
        if (int st = injected(s, "UnregisterCanEvents"); st != 0)
            return st;
        if (!own(s, h))
            return fail(s, kComm, "not connected");
        s.error_text.clear();
    }
    // No callback runs once this returns: the thread is stopped and joined.
    sim().stop_callbacks();
    return 0;
}

} // namespace

void fill_can_event_entries(mwi_table_t &t)
{
    // Declared from the library's own callback forms, which qx's must match.
    t.RegisterCanEvents = reinterpret_cast<decltype(t.RegisterCanEvents)>(lib_register);
    t.UnregisterCanEvents = lib_unregister;
}

} // namespace qx::sim::mwisim
