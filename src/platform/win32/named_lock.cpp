// Named cross-process locks as named mutexes.  A mutex whose owner ends without
// releasing it is abandoned, and the next wait takes it: the lock is freed when the
// owning process dies, however it dies.
//
// A mutex belongs to a thread, and a thread that holds it takes it again at will.
// Each lock therefore has a thread of its own that takes and releases the mutex on
// request: any thread may acquire and release, and two locks of one name exclude
// each other within a process too, as on every platform.
#include "platform/named_lock.h"

#include <atomic>
#include <mutex>

#include "platform/clock.h"
#include "platform/owned_thread.h"
#include "platform/win32/api.h"
#include "platform/win32/wide.h"

namespace qx::platform {

namespace {

enum class Command { take, give, quit };

struct Holder {
    win32::Handle mutex;
    win32::Handle request{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    win32::Handle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::mutex calls; // one request at a time
    std::atomic<Command> command{Command::quit};
    DWORD answer = WAIT_FAILED;
    OwnedThread thread;

    // The holder thread: takes, gives back, and at the end gives back what it holds.
    void serve()
    {
        bool holding = false;
        for (;;) {
            if (WaitForSingleObject(request.get(), INFINITE) != WAIT_OBJECT_0)
                return;
            switch (command) {
            case Command::take:
                answer = WaitForSingleObject(mutex.get(), 0);
                holding = answer == WAIT_OBJECT_0 || answer == WAIT_ABANDONED;
                break;
            case Command::give:
                if (holding)
                    ReleaseMutex(mutex.get());
                holding = false;
                break;
            case Command::quit:
                if (holding)
                    ReleaseMutex(mutex.get());
                SetEvent(done.get());
                return;
            }
            SetEvent(done.get());
        }
    }

    // Asks the holder thread and waits for it to have done it (at once: it does not
    // wait for the mutex).
    DWORD ask(Command c)
    {
        std::lock_guard l(calls);
        // After the library's teardown has ended the thread there is no one to ask.
        if (!thread.running())
            return WAIT_FAILED;
        command = c;
        answer = WAIT_FAILED;
        if (!SetEvent(request.get()) || WaitForSingleObject(done.get(), INFINITE) != WAIT_OBJECT_0)
            return WAIT_FAILED;
        return answer;
    }
};

Holder *holder_of(NamedLock::Native n)
{
    return static_cast<Holder *>(n);
}

} // namespace

std::string NamedLock::path_of(const std::string &name)
{
    // The name as given: the other programs of the host take the same object by it.
    return name;
}

std::unique_ptr<NamedLock> NamedLock::open(const std::string &name)
{
    auto h = std::make_unique<Holder>();
    h->mutex.reset(win32::api().create_mutex(nullptr, FALSE, win32::to_wide(path_of(name)).c_str()));
    if (!h->mutex.valid() || !h->request.valid() || !h->done.valid())
        return nullptr;
    Holder *raw = h.get();
    // The stop request (from the library's teardown) only asks: the thread gives the
    // mutex back as it ends.
    if (!raw->thread.start([raw] { raw->serve(); },
                           [raw] {
                               raw->command = Command::quit;
                               SetEvent(raw->request.get());
                           }))
        return nullptr;
    return std::make_unique<NamedLock>(Key{}, h.release());
}

NamedLock::~NamedLock()
{
    Holder *h = holder_of(fd_);
    h->thread.stop_and_join();
    delete h;
}

NamedLock::Result NamedLock::acquire(long long timeout_ms)
{
    if (owned_)
        return Result::acquired;
    // Polled on the qx clock, so a virtual clock decides how long the wait lasts.
    const long long deadline = now_ms() + timeout_ms;
    for (;;) {
        switch (holder_of(fd_)->ask(Command::take)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: // its owner ended holding it: now it is ours
            owned_ = true;
            return Result::acquired;
        case WAIT_TIMEOUT:
            break;
        default:
            return Result::failed;
        }
        const long long left = deadline - now_ms();
        if (left <= 0)
            return Result::timed_out;
        sleep_ms(left < 10 ? left : 10);
    }
}

void NamedLock::release()
{
    if (!owned_)
        return;
    holder_of(fd_)->ask(Command::give);
    owned_ = false;
}

} // namespace qx::platform
