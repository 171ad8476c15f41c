/*
 * Keeps one recursive mutex per serial handle in a process-wide map guarded by registry_lock.
 * LinkLock shares ownership of its handle's mutex and holds it for its own lifetime.
 * forget_link_lock drops only the map's entry.
 */
#include "devices/serial/link_lock.h"

#include <map>

namespace qx::serial {
namespace {

std::mutex registry_lock;

std::map<sio_handle_t, std::shared_ptr<std::recursive_mutex>> &registry()
{
    static std::map<sio_handle_t, std::shared_ptr<std::recursive_mutex>> m;
    return m;
}

std::shared_ptr<std::recursive_mutex> mutex_of(sio_handle_t h)
{
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    std::lock_guard l(registry_lock);
    auto &m = registry()[h];
    if (!m)
        m = std::make_shared<std::recursive_mutex>();
    return m;
}

} // namespace

LinkLock::LinkLock(sio_handle_t h) : mutex_(mutex_of(h))
{
    if (mutex_)
        held_ = std::unique_lock(*mutex_);
}

void forget_link_lock(sio_handle_t h)
{
    std::lock_guard l(registry_lock);
    registry().erase(h);
}

} // namespace qx::serial
