// Threads owned by the library, and the teardown that ends them at exit or unload.
#include "platform/owned_thread.h"

#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "platform/clock.h"

namespace qx::platform {
namespace {

// The registry is trivially destructible (a lock and a list head), so it is still
// usable by owners destroyed after it in the static destruction order.
std::mutex registry_lock;
OwnedThread *newest = nullptr;

// Ends the threads when statics are destroyed: at exit, or when the library is
// unloaded.  Built at the first start, so it is destroyed before every static built
// earlier (statics go in the reverse order of their construction).
struct ExitHook {
    ExitHook() = default;
    ~ExitHook() { stop_owned_threads(); }
    ExitHook(const ExitHook &) = delete;
    ExitHook &operator=(const ExitHook &) = delete;
};

void end_thread(std::thread &thread, const std::function<void()> &stop)
{
    if (!thread.joinable())
        return;
    if (stop)
        stop();
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

} // namespace

void OwnedThread::take(std::thread &thread, std::function<void()> &stop)
{
    std::lock_guard l(m_);
    if (listed_) {
        (prev_ ? prev_->next_ : newest) = next_;
        if (next_)
            next_->prev_ = prev_;
        prev_ = next_ = nullptr;
        listed_ = false;
    }
    thread = std::move(thread_);
    stop = std::move(stop_);
    stop_ = nullptr;
}

bool OwnedThread::start(std::function<void()> body, std::function<void()> stop)
{
    std::lock_guard r(registry_lock);
    std::lock_guard l(m_);
    if (thread_.joinable())
        return false;
    static ExitHook hook;
    // A party of the clock's simulation from now until the body returns, so a
    // simulated wait elsewhere never passes while this thread is at work.
    std::shared_ptr<ThreadParty> party;
    try {
        party = ThreadParty::enlist();
        thread_ = std::thread([party, body = std::move(body)] { party->run(body); });
    } catch (const std::system_error &) {
        if (party)
            party->leave();
        return false;
    } catch (const std::bad_alloc &) {
        if (party)
            party->leave();
        return false;
    }
    stop_ = std::move(stop);
    next_ = newest;
    if (newest)
        newest->prev_ = this;
    newest = this;
    listed_ = true;
    return true;
}

void OwnedThread::stop_and_join()
{
    std::thread thread;
    std::function<void()> stop;
    {
        std::lock_guard r(registry_lock);
        take(thread, stop);
    }
    end_thread(thread, stop);
}

bool OwnedThread::running()
{
    std::lock_guard l(m_);
    return thread_.joinable();
}

OwnedThread::~OwnedThread()
{
    stop_and_join();
}

void stop_owned_threads()
{
    for (;;) {
        std::thread thread;
        std::function<void()> stop;
        {
            std::lock_guard r(registry_lock);
            if (!newest)
                return;
            newest->take(thread, stop);
        }
        // Outside the lock: a stopping thread may itself start or end threads.
        end_thread(thread, stop);
    }
}

} // namespace qx::platform
