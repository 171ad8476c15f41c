// The growable first-in first-out queues of CAN records.  Their memory comes from a
// replaceable allocation function so that a failing allocation can be provoked; an
// append that cannot get memory leaves the queue exactly as it was.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <new>

namespace qx::can {

using RecordAllocFn = void *(*)(std::size_t size);

// The allocation function in force for the record queues (null: std::malloc).  Blocks
// are released with std::free.
inline std::atomic<RecordAllocFn> &record_alloc()
{
    static std::atomic<RecordAllocFn> fn{nullptr};
    return fn;
}

template <class T> struct RecordAllocator {
    using value_type = T;
    RecordAllocator() = default;
    template <class U> RecordAllocator(const RecordAllocator<U> &) noexcept {}
    T *allocate(std::size_t n)
    {
        RecordAllocFn fn = record_alloc().load(std::memory_order_relaxed);
        // T may itself be a pointer: n of them is what is asked for.
        void *p = fn ? fn(n * sizeof(T)) : std::malloc(n * sizeof(T)); // NOLINT(bugprone-sizeof-expression)
        if (!p)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t) noexcept { std::free(p); }
    template <class U> bool operator==(const RecordAllocator<U> &) const noexcept { return true; }
};

template <class T> class RecordQueue {
  public:
    // False when memory ran out; the queue is then unchanged.
    bool push(const T &record) noexcept
    {
        try {
            records_.push_back(record);
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    // False when empty.
    bool pop(T &record) noexcept
    {
        if (records_.empty())
            return false;
        record = records_.front();
        records_.pop_front();
        return true;
    }
    bool empty() const noexcept { return records_.empty(); }
    std::size_t size() const noexcept { return records_.size(); }
    void clear() noexcept { records_.clear(); }

  private:
    std::deque<T, RecordAllocator<T>> records_;
};

} // namespace qx::can
