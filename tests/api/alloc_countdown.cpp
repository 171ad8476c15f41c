/*
 * Makes allocations fail on demand. Every global operator new form and the library's malloc,
 * realloc and calloc hooks ask one shared countdown before allocating, and every block goes back
 * through free. arm() loads the countdown and sets armed last. take() then lets allocations
 * through until the count runs out and counts each refusal. disarm() clears armed first, so later
 * allocations pass again. With one_thread set, only the thread that called arm() meets the
 * countdown.
 */
#include "alloc_countdown.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "qx/common.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<long> left{0};
std::atomic<long> refusals{0};
std::atomic<bool> one_thread{false};
thread_local bool arming_thread = false;

// Whether this allocation may go ahead.
bool take()
{
    if (!armed.load() || (one_thread.load() && !arming_thread))
        return true;
    // fetch_sub answers the count before the decrement. After arm(3), the first two allocations
    // see 3 and 2 and pass, the third sees 1 and is refused, and every later one sees 0 or less
    // and is refused too. arm(1) or less refuses the very first.
    if (left.fetch_sub(1) > 1)
        return true;
    refusals.fetch_add(1);
    return false;
}

void *plain(std::size_t n)
{
    // A zero-size request still gets a distinct non-null block, as operator new must hand one out.
    return take() ? std::malloc(n != 0 ? n : 1) : nullptr;
}

void *aligned(std::size_t n, std::align_val_t al)
{
    if (!take())
        return nullptr;
    const std::size_t a = static_cast<std::size_t>(al);
    // aligned_alloc wants a size that is a multiple of the alignment: n = 10 with alignment 16
    // gives (10 + 15) / 16 * 16 = 16. n = 0 gives 0, so one alignment's worth is asked for
    // instead.
    const std::size_t size = (n + a - 1) / a * a;
    return std::aligned_alloc(a, size != 0 ? size : a);
}

void *hook_malloc(std::size_t n)
{
    return take() ? std::malloc(n) : nullptr;
}

void *hook_realloc(void *p, std::size_t n)
{
    return take() ? std::realloc(p, n) : nullptr;
}

void *hook_calloc(std::size_t count, std::size_t n)
{
    return take() ? std::calloc(count, n) : nullptr;
}

// Set before main, before any library operation runs: every block the library hands
// out comes from malloc, as with the hooks' defaults.
const bool hooks_set = [] {
    u_malloc_hook = hook_malloc;
    u_realloc_hook = hook_realloc;
    u_calloc_hook = hook_calloc;
    u_free_hook = std::free;
    return true;
}();

} // namespace

namespace qx::test::alloc {

void arm(long n, bool this_thread)
{
    (void)hooks_set;
    arming_thread = true;
    one_thread.store(this_thread);
    refusals.store(0);
    left.store(n);
    // armed is stored after the count, refusals and one_thread, so a thread that sees armed also
    // sees the new count.
    armed.store(true);
}

void disarm()
{
    armed.store(false);
    arming_thread = false;
}

long refused()
{
    return refusals.load();
}

} // namespace qx::test::alloc

void *operator new(std::size_t n)
{
    if (void *p = plain(n))
        return p;
    throw std::bad_alloc();
}

// Forwards to the single form, so one array allocation takes one step of the countdown.
void *operator new[](std::size_t n)
{
    return ::operator new(n);
}

void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    return plain(n);
}

void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    return plain(n);
}

void *operator new(std::size_t n, std::align_val_t a)
{
    if (void *p = aligned(n, a))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t n, std::align_val_t a)
{
    return ::operator new(n, a);
}

void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return aligned(n, a);
}

void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return aligned(n, a);
}

// Every block above comes from malloc, so free is the match (an optimising compiler
// sees only the library's pairing and warns).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept
{
    std::free(p);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
